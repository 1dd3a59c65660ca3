# Cross build for 64-bit ARM Linux (glibc) with Debian's cross compiler (g++-aarch64-linux-gnu).
# Target libraries come from Debian's arm64 packages through multiarch (/usr/lib/aarch64-linux-gnu),
# GoogleTest is built from the sources of Debian's googletest package (tests/CMakeLists.txt), and
# every test executable runs under qemu-user with the cross sysroot as its library prefix, so
# ctest and GoogleTest's test discovery work unchanged. scripts/test-aarch64 uses this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross sysroot that comes with the compiler holds the dynamic loader and the C and C++
# runtimes; qemu looks there first for every path and falls back to the host's for what it lacks
# (the multiarch arm64 libraries). The loader must take the C library of its own package: the
# host's loader cache names the multiarch copy (libc6:arm64), whose private interface with the
# loader can differ by a Debian revision, and with that pair the first thread start hangs. So the
# library path puts the sysroot's /lib (guest paths go through the prefix) before the cache; for
# host programs that the tests start and that inherit it, /lib holds no libraries of theirs.
set(KORVEN_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${KORVEN_AARCH64_SYSROOT} -E LD_LIBRARY_PATH=/lib)

# Programs (python3, readelf) are the host's; libraries and headers are the target's, which
# multiarch keeps apart by their directory.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads only the arm64 .pc files (and the architecture-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
