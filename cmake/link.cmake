# How the project's programs are linked, and what udprecv may ask of the
# system. Reads UDPRECV_STATIC, UDPRECV_HARDENING, UDPRECV_LIBC and
# cmake/flags.cmake's hardening_compile and hardening_link; sets
# UDPRECV_LINKED and auxv, and the INTERFACE target udprecv_flags, which
# every program of the project links, so that each compile and link line
# has the same flags.
# A dynamic PIE against the system's C library, which distributions ship
# (Debian Policy 10.1 forbids linking glibc statically): -pie on ELF
# systems, where the linker takes it; Mach-O executables are PIEs anyway.
# The release build, against musl on Linux, is static: a static PIE where
# the toolchain links one that runs (clang++ -pg links a non-PIE start
# file into it), plain static otherwise. UDPRECV_LINKED says which:
# static-pie, static or dynamic.
# Without the project's hardening, the toolchain's defaults decide
# whether a dynamic program is a PIE, and a static one is plain static.
set(UDPRECV_LINK)
set(UDPRECV_LINKED dynamic)
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND UDPRECV_HARDENING)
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
elseif(UDPRECV_STATIC AND NOT UDPRECV_HARDENING)
	message(STATUS "Linking: plain static, with no static PIE, as UDPRECV_HARDENING is OFF")
	set(UDPRECV_LINK -static)
	set(UDPRECV_LINKED static)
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

# A PIE's link line names -fPIE too, as its compile lines do: the
# compiler's driver may pick its start files by it, and blhc looks for it.
if(UDPRECV_LINK MATCHES "pie" AND "-fPIE" IN_LIST UDPRECV_HARDENING_FLAGS)
	list(PREPEND UDPRECV_LINK -fPIE)
endif()
add_library(udprecv_flags INTERFACE)
target_compile_options(udprecv_flags INTERFACE ${hardening_compile})
target_link_options(udprecv_flags INTERFACE ${hardening_link} ${UDPRECV_LINK})
