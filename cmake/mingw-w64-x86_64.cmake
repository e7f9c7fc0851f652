# Cross-build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64,
# binutils-mingw-w64-x86-64):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# which is what `scripts/build.sh windows` runs.
# The -posix compilers are the ones with std::thread, which the simulated
# host's iterate suites need; the effect module itself starts no threads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DOZ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DOZ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOZ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DOZ_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${DOZ_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${DOZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
