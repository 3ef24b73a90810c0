# Cross build for 32-bit ARM (hard-float) with Debian's cross compiler. The
# target's own libraries (liblog) come from Debian multiarch (armhf packages
# installed beside the host's), and the programs run under qemu user-mode
# emulation with / as the target root: the armhf liblog needs Debian's armhf C
# library, not the cross toolchain's copy under /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/)

# Host programs from the host; libraries, headers and packages for the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# GCC notes, once per function that passes a std::pair or a like aggregate by
# value, that the ARM calling convention for such arguments changed in GCC
# 7.1. Everything here is built by one compiler, so the change cannot bite;
# the notes would bury real warnings.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
