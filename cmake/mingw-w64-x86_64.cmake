# CMake toolchain file: cross-compile for 64-bit Windows with MinGW-w64 (Debian
# packages g++-mingw-w64-x86-64, run the result with wine64 via tools/wine-run).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The compilers are picked by their explicit "-posix" / "-win32" names so the
# result does not depend on the host's update-alternatives setting.  The posix
# thread model is the default: it has the complete C++ thread library
# (std::mutex, std::call_once, std::thread) in GCC 12, and with -static its
# winpthread runtime is linked into the .exe.  Pass
# -DMINGW_THREAD_MODEL=win32 to use the win32 model instead.
#
# Everything is linked statically (-static), so the .exe needs no
# libgcc_s_seh-1.dll, libstdc++-6.dll or libwinpthread-1.dll next to it; it
# depends only on system DLLs (KERNEL32, msvcrt, bcrypt, ...).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(MINGW_THREAD_MODEL posix CACHE STRING "MinGW-w64 GCC thread model (posix or win32)")
set_property(CACHE MINGW_THREAD_MODEL PROPERTY STRINGS posix win32)

# Toolchain files are read more than once (also by try_compile projects); keep
# the model known there too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_THREAD_MODEL)

find_program(MINGW_C_COMPILER NAMES ${MINGW_TRIPLET}-gcc-${MINGW_THREAD_MODEL} ${MINGW_TRIPLET}-gcc REQUIRED)
find_program(MINGW_CXX_COMPILER NAMES ${MINGW_TRIPLET}-g++-${MINGW_THREAD_MODEL} ${MINGW_TRIPLET}-g++ REQUIRED)
find_program(MINGW_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres)

set(CMAKE_C_COMPILER   "${MINGW_C_COMPILER}")
set(CMAKE_CXX_COMPILER "${MINGW_CXX_COMPILER}")
if(MINGW_RC_COMPILER)
  set(CMAKE_RC_COMPILER "${MINGW_RC_COMPILER}")
endif()

# Look for headers, libraries and packages only in the MinGW sysroot, never in
# the host's /usr/include or /usr/lib; programs (code generators etc.) are
# still taken from the host.
set(CMAKE_FIND_ROOT_PATH "/usr/${MINGW_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(PKG_CONFIG_EXECUTABLE "${MINGW_TRIPLET}-pkg-config" CACHE FILEPATH "")

# Fully static runtime: libgcc, libstdc++ and winpthread end up inside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Let ctest (add_test) and try_run start the .exe files through Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_mingw_wine_run "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run" ABSOLUTE)
  if(EXISTS "${_mingw_wine_run}")
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_mingw_wine_run}")
  endif()
  unset(_mingw_wine_run)
endif()
