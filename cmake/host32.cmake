# The core and its tests as a 32-bit x86 Linux program (g++ -m32), so that size
# arithmetic runs at the width it has on the target, under the sanitizers. Needs
# Debian's gcc-multilib and g++-multilib and the :i386 -dev packages of the codecs
# (tools/setup-debian.sh installs them).
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
# Libraries and pkg-config files come from Debian's i386 multiarch folders.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
