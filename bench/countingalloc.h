// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// A counting allocator: the program that includes countingalloc.cpp replaces the global operator new and
// delete with ones that count every call, so that a benchmark or test can tell the heap traffic of a pass.
namespace bench {

/// Calls of operator new (every form) and operator delete (every form) since the program started.
std::size_t allocationCount();
std::size_t deallocationCount();

}  // namespace bench
