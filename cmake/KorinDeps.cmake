# The image, sound and movie codec libraries as imported targets:
#   Korin::png Korin::jpeg Korin::tiff Korin::zlib Korin::ogg Korin::vorbis
#   Korin::vorbisfile Korin::theoradec
# Host builds take Debian's -dev packages; the Windows build takes the static libraries
# that tools/build-mingw-deps.sh leaves in KORIN_DEPS_DIR.

function(korin_import name lib incdir)
  add_library(Korin::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(Korin::${name} PROPERTIES IMPORTED_LOCATION ${lib}
                        INTERFACE_INCLUDE_DIRECTORIES ${incdir})
endfunction()

if(WIN32)
  if(NOT KORIN_DEPS_DIR)
    if(DEFINED ENV{KORIN_DEPS_DIR})
      set(KORIN_DEPS_DIR $ENV{KORIN_DEPS_DIR})
    elseif(DEFINED ENV{XDG_CACHE_HOME})
      set(KORIN_DEPS_DIR $ENV{XDG_CACHE_HOME}/korin/mingw-deps)
    else()
      set(KORIN_DEPS_DIR $ENV{HOME}/.cache/korin/mingw-deps)
    endif()
  endif()
  set(KORIN_DEPS_DIR ${KORIN_DEPS_DIR} CACHE PATH "Static MinGW dependency prefix (tools/build-mingw-deps.sh)")
  set(_p ${KORIN_DEPS_DIR}/i686)
  # The script that builds the prefix names the stamp that marks it complete.
  set(_script ${PROJECT_SOURCE_DIR}/tools/build-mingw-deps.sh)
  file(STRINGS ${_script} _stamp REGEX "^STAMP_NAME=" LIMIT_COUNT 1)
  string(REGEX REPLACE "^STAMP_NAME=" "" _stamp "${_stamp}")
  if(NOT _stamp)
    message(FATAL_ERROR "${_script} names no STAMP_NAME")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_script})
  if(NOT EXISTS ${_p}/${_stamp})
    message(FATAL_ERROR "MinGW dependencies missing in ${_p}: run tools/build-mingw-deps.sh first")
  endif()
  if(EXISTS ${_p}/sources.txt)
    file(STRINGS ${_p}/sources.txt _built REGEX "^source ")
    list(TRANSFORM _built REPLACE "^source " "")
    list(JOIN _built ", " _built)
    message(STATUS "MinGW dependencies in ${_p}: ${_built}")
  endif()
  korin_import(zlib ${_p}/lib/libz.a ${_p}/include)
  korin_import(png ${_p}/lib/libpng16.a ${_p}/include)
  korin_import(jpeg ${_p}/lib/libjpeg.a ${_p}/include)
  korin_import(tiff ${_p}/lib/libtiff.a ${_p}/include)
  korin_import(ogg ${_p}/lib/libogg.a ${_p}/include)
  korin_import(vorbis ${_p}/lib/libvorbis.a ${_p}/include)
  korin_import(vorbisfile ${_p}/lib/libvorbisfile.a ${_p}/include)
  korin_import(theoradec ${_p}/lib/libtheoradec.a ${_p}/include)
else()
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(TIFF REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORIN_OGG REQUIRED IMPORTED_TARGET ogg)
  pkg_check_modules(KORIN_VORBIS REQUIRED IMPORTED_TARGET vorbis)
  pkg_check_modules(KORIN_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
  pkg_check_modules(KORIN_THEORADEC REQUIRED IMPORTED_TARGET theoradec)
  foreach(pair "zlib;ZLIB::ZLIB" "png;PNG::PNG" "jpeg;JPEG::JPEG" "tiff;TIFF::TIFF"
               "ogg;PkgConfig::KORIN_OGG" "vorbis;PkgConfig::KORIN_VORBIS"
               "vorbisfile;PkgConfig::KORIN_VORBISFILE" "theoradec;PkgConfig::KORIN_THEORADEC")
    list(GET pair 0 n)
    list(GET pair 1 t)
    add_library(Korin::${n} INTERFACE IMPORTED GLOBAL)
    set_target_properties(Korin::${n} PROPERTIES INTERFACE_LINK_LIBRARIES ${t})
  endforeach()
endif()

# Link order matters for static archives: users before what they use.
add_library(korin_codecs INTERFACE)
target_link_libraries(korin_codecs INTERFACE Korin::png Korin::tiff Korin::jpeg Korin::vorbisfile Korin::vorbis
                      Korin::theoradec Korin::ogg Korin::zlib)
