# Cross-compiling toolchain: MinGW-w64 for 32-bit Windows, with Debian's -posix compilers
# (the threading model libKorin.a is built with). Korin's own presets use it, and it is
# installed beside KorinConfig.cmake for games built against an installed Korin:
#
#   cmake -S mygame -B build -DCMAKE_TOOLCHAIN_FILE=PREFIX/lib/cmake/Korin/mingw-i686.cmake
#
# The installed copy adds PREFIX to the places find_package looks in, so that
# find_package(Korin) needs no more than that. Compilers of another name (another
# distribution's packages) are given with -DKORIN_MINGW_HOST=... and
# -DKORIN_MINGW_SUFFIX=... (the part after "gcc", "-posix" here).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
if(NOT DEFINED KORIN_MINGW_HOST)
  set(KORIN_MINGW_HOST i686-w64-mingw32)
endif()
if(NOT DEFINED KORIN_MINGW_SUFFIX)
  set(KORIN_MINGW_SUFFIX -posix)
endif()
set(CMAKE_C_COMPILER ${KORIN_MINGW_HOST}-gcc${KORIN_MINGW_SUFFIX})
set(CMAKE_CXX_COMPILER ${KORIN_MINGW_HOST}-g++${KORIN_MINGW_SUFFIX})
set(CMAKE_RC_COMPILER ${KORIN_MINGW_HOST}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KORIN_MINGW_HOST})
# Installed as PREFIX/lib/cmake/Korin/mingw-i686.cmake beside the package file.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/KorinConfig.cmake)
  get_filename_component(_korin_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_korin_prefix})
  unset(_korin_prefix)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
