# What the build is for. Decides, from the toolchain and the cross
# variables: target_arch, the target's Debian architecture in a cross build;
# UDPRECV_LIBC, its C library (glibc, musl or the system's own); and
# CMAKE_CROSSCOMPILING_EMULATOR as a list.
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CheckCXXSymbolExists)

# "qemu-aarch64 -L /usr/aarch64-linux-gnu" as one word is taken as a command line
if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES " " AND NOT CMAKE_CROSSCOMPILING_EMULATOR MATCHES ";")
	separate_arguments(emulator UNIX_COMMAND "${CMAKE_CROSSCOMPILING_EMULATOR}")
	set(CMAKE_CROSSCOMPILING_EMULATOR "${emulator}" CACHE STRING "Runs the target's programs" FORCE)
endif()
# A cross build's Debian architecture, the target's, not the host's
set(target_arch ${UDPRECV_MUSL_ARCH})
if(CMAKE_CROSSCOMPILING AND NOT target_arch)
	find_program(UDPRECV_DPKG_ARCHITECTURE dpkg-architecture)
	if(UDPRECV_DPKG_ARCHITECTURE AND CMAKE_CXX_LIBRARY_ARCHITECTURE)
		execute_process(COMMAND ${UDPRECV_DPKG_ARCHITECTURE} -t ${CMAKE_CXX_LIBRARY_ARCHITECTURE}
			-qDEB_HOST_ARCH OUTPUT_VARIABLE target_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
	endif()
endif()

# A toolchain file given again to a configured build is read no more;
# naming it here keeps CMake from calling it unused.
set(toolchain "${CMAKE_TOOLCHAIN_FILE}")

# The C library: glibc, musl (Linux's other one), or the system's own.
check_cxx_source_compiles("#include <stdio.h>
#ifndef __GLIBC__
#error not glibc
#endif
int main() { return 0; }" UDPRECV_GLIBC)
if(UDPRECV_GLIBC)
	set(UDPRECV_LIBC glibc)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
	set(UDPRECV_LIBC musl)
else()
	set(UDPRECV_LIBC ${CMAKE_SYSTEM_NAME})
endif()
