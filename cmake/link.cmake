# How udprecv is linked, and what it may ask of the system. Reads
# UDPRECV_STATIC and UDPRECV_LIBC; sets UDPRECV_LINK, UDPRECV_LINKED and
# auxv.
# A dynamic PIE against the system's C library, which distributions ship
# (Debian Policy 10.1 forbids linking glibc statically): -pie on ELF
# systems, where the linker takes it; Mach-O executables are PIEs anyway.
# The release build, against musl on Linux, is static: a static PIE where
# the toolchain links one that runs (clang++ -pg links a non-PIE start
# file into it), plain static otherwise. UDPRECV_LINKED says which:
# static-pie, static or dynamic.
set(UDPRECV_LINK)
set(UDPRECV_LINKED dynamic)
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
	udprecv_takes(UDPRECV_HAVE_PIE LINK -pie)
	if(UDPRECV_HAVE_PIE)
		set(UDPRECV_LINK -pie)
	else()
		message(STATUS "Linking: the linker takes no -pie on ${CMAKE_SYSTEM_NAME}")
	endif()
endif()
if(UDPRECV_STATIC AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
	message(FATAL_ERROR "UDPRECV_STATIC: the static link is built for Linux only, not ${CMAKE_SYSTEM_NAME}")
elseif(UDPRECV_STATIC AND UDPRECV_LIBC STREQUAL "glibc")
	message(FATAL_ERROR "UDPRECV_STATIC: glibc is not linked statically (Debian Policy 10.1, and Fedora's "
		"guidelines); the static release build links musl: cmake -B build-release -DCMAKE_TOOLCHAIN_FILE=cmake/musl.cmake")
elseif(UDPRECV_STATIC)
	set(CMAKE_REQUIRED_FLAGS -fPIE)
	set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
	if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
		check_cxx_source_compiles("int main() { return 0; }" UDPRECV_HAVE_STATIC_PIE)
	else()
		check_cxx_source_runs("int main() { return 0; }" UDPRECV_HAVE_STATIC_PIE)
	endif()
	unset(CMAKE_REQUIRED_FLAGS)
	unset(CMAKE_REQUIRED_LINK_OPTIONS)
	if(UDPRECV_HAVE_STATIC_PIE)
		set(UDPRECV_LINK -static-pie)
		set(UDPRECV_LINKED static-pie)
	else()
		message(STATUS "Linking: no static PIE that runs from this toolchain and flags; plain static, with no ASLR of the image")
		set(UDPRECV_LINK -static)
		set(UDPRECV_LINKED static)
	endif()
endif()

# Linux's getauxval tells a privileged run (AT_SECURE).
set(auxv)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
	check_cxx_symbol_exists(getauxval sys/auxv.h UDPRECV_HAVE_GETAUXVAL)
	if(UDPRECV_HAVE_GETAUXVAL)
		set(auxv HAVE_GETAUXVAL)
	endif()
endif()
