# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit (arm64) Raspberry Pi OS with Debian's aarch64-linux-gnu toolchain and the
# multiarch libraries of that architecture (libi2c-dev:arm64, libgtest-dev:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: headers stay in /usr/include, libraries and CMake package files sit in /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Test binaries run under qemu-user (no binfmt_misc needed). The dynamic loader and every library come
# from the multiarch packages (libc6, libstdc++6, libi2c0 of this architecture), not from -L and the
# cross sysroot: with that sysroot's loader, a child forked under qemu 7.2 crashes before it can exec.
find_program(KORAX_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(KORAX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORAX_QEMU} CACHE STRING "How to run target binaries on the build host")
endif()
