# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); programs run under qemu-user (qemu-aarch64) with
# the cross C library. Used by tools/cross-aarch64.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(WAVEGUIDE_MESH_AARCH64_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "The aarch64 C library and headers")
set(CMAKE_FIND_ROOT_PATH "${WAVEGUIDE_MESH_AARCH64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the test programs through this. The
# library path keeps the loader on the cross C library where the machine also
# has arm64 packages of its own (multiarch): a loader of one C library with
# the threads of another hangs when the first thread starts.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${WAVEGUIDE_MESH_AARCH64_SYSROOT}"
  -E "LD_LIBRARY_PATH=${WAVEGUIDE_MESH_AARCH64_SYSROOT}/lib")
