# What the build is for: udprecv_target(), which CMakeLists.txt calls.
# Reads: CMAKE_CROSSCOMPILING, CMAKE_CXX_LIBRARY_ARCHITECTURE, and
#   UDPRECV_MUSL_ARCH from the release build's cmake/musl.cmake.
# Gives: UDPRECV_TARGET_ARCH, the target's Debian architecture in a cross
#   or release build, empty in a native default build; UDPRECV_LIBC, the
#   C library: glibc, musl (Linux's other one), or the system's name.
include_guard()
include(CheckCXXSourceCompiles)

function(udprecv_target)
	# CMake reads a toolchain file only when it first configures a build. A
	# later run that names it again would be told that it goes unused; this
	# use of the variable keeps CMake quiet.
	set(toolchain "${CMAKE_TOOLCHAIN_FILE}")
	set(arch ${UDPRECV_MUSL_ARCH})
	if(CMAKE_CROSSCOMPILING AND NOT arch)
		find_program(UDPRECV_DPKG_ARCHITECTURE dpkg-architecture)
		if(UDPRECV_DPKG_ARCHITECTURE AND CMAKE_CXX_LIBRARY_ARCHITECTURE)
			execute_process(COMMAND ${UDPRECV_DPKG_ARCHITECTURE} -t ${CMAKE_CXX_LIBRARY_ARCHITECTURE}
				-qDEB_HOST_ARCH OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
		endif()
	endif()
	set(UDPRECV_TARGET_ARCH "${arch}" PARENT_SCOPE)

	check_cxx_source_compiles("#include <stdio.h>
#ifndef __GLIBC__
#error not glibc
#endif
int main() { return 0; }" UDPRECV_GLIBC)
	if(UDPRECV_GLIBC)
		set(UDPRECV_LIBC glibc PARENT_SCOPE)
	elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
		set(UDPRECV_LIBC musl PARENT_SCOPE)
	else()
		set(UDPRECV_LIBC ${CMAKE_SYSTEM_NAME} PARENT_SCOPE)
	endif()
endfunction()
