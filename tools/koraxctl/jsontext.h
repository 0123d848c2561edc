// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace koraxctl {

/// text as a JSON string, quotes included: quotes, backslashes and control bytes escaped.
std::string jsonString(const std::string& text);

}  // namespace koraxctl
