# 64-bit Windows with Debian's mingw-w64 cross compiler: the posix thread model (std::thread,
# std::jthread and the C++20 synchronisation types need it) and a static runtime, so that a test
# binary or the program is one .exe that needs no DLL of the toolchain beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VL_MINGW}-windres)
set(CMAKE_AR ${VL_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VL_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# The libraries built for the target by tools/setup (tools/windows-deps), and nothing of the host's.
if(NOT VL_WINDOWS_PREFIX)
  set(VL_WINDOWS_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../../build/windows-deps)
endif()
get_filename_component(VL_WINDOWS_PREFIX ${VL_WINDOWS_PREFIX} ABSOLUTE)
set(VL_WINDOWS_PREFIX ${VL_WINDOWS_PREFIX} CACHE PATH "The cross-built dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${VL_MINGW} ${VL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${VL_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(OPENSSL_USE_STATIC_LIBS TRUE)
# zlib (libpng's) comes from Debian's mingw-w64 package, which carries an import library beside the
# static one.
set(ZLIB_USE_STATIC_LIBS TRUE)
# The libraries are static: a library's own dependencies (Libs.private) are linked after it.
set(PKG_CONFIG_ARGN --static)

# One .exe without the toolchain's DLLs: libgcc, libstdc++ and winpthreads linked in. In C++23
# g++ 12's <typeinfo> defines type_info::operator== inline as constexpr while the static libstdc++
# for this target still carries its out-of-line copy: the two are the same function, and the linker
# is told to keep one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Test binaries and build-time tools run under Wine (tools/wine sets up its private prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../tools/wine)
