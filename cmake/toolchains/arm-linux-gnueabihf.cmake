# SPDX-License-Identifier: MIT
# Cross-builds for 32-bit (armhf) Raspberry Pi OS with Debian's arm-linux-gnueabihf toolchain and the
# multiarch libraries of that architecture (libi2c-dev:armhf, libgtest-dev:armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Multiarch: headers stay in /usr/include, libraries and CMake package files sit in /usr/lib/arm-linux-gnueabihf.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# GCC notes that 32-bit ARM passes some structures differently since GCC 7.1; everything here is built by
# one compiler, so the note says nothing about this code.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Test binaries run under qemu-user (no binfmt_misc needed). The dynamic loader and every library come
# from the multiarch packages (libc6, libstdc++6, libi2c0 of this architecture), not from -L and the
# cross sysroot: with that sysroot's loader, a child forked under qemu 7.2 crashes before it can exec.
find_program(KORAX_QEMU NAMES qemu-arm-static qemu-arm)
if(KORAX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORAX_QEMU} CACHE STRING "How to run target binaries on the build host")
endif()
