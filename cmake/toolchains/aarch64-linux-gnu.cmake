# Cross build for the card's own processor, 64-bit Arm Linux, with Debian's
# cross compilers (g++-aarch64-linux-gnu) and the arm64 libraries installed
# next to the host's (multiarch: libssl-dev:arm64, libprotobuf-dev:arm64, ...):
#
#   cmake -S . -B build/aarch64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# Programs that run at build time are host programs (protoc, openssl, the
# CMS test PKI's helper). Where qemu-aarch64 is installed, CTest and test
# discovery run the Arm programs under it. It is given no library prefix
# (-L): the programs load the arm64 C library of the multiarch install, as
# on the card, never a second copy from the cross toolchain's folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and headers of the target only; programs of the host only.
# pkg-config (which find modules ask first) reads the arm64 descriptions,
# and the host's library folder is never searched.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

find_program(ZENTRA_QEMU_AARCH64 qemu-aarch64)
if(ZENTRA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZENTRA_QEMU_AARCH64})
endif()
