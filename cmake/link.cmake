# How the project's programs are linked, and what udprecv may ask of the
# system: udprecv_link(), which CMakeLists.txt calls.
# Reads: UDPRECV_STATIC, UDPRECV_HARDENING, UDPRECV_LIBC
#   (cmake/target.cmake), UDPRECV_HARDENING_COMPILE, UDPRECV_HARDENING_LINK
#   and UDPRECV_HARDENING_FLAGS (cmake/flags.cmake).
# Gives: UDPRECV_LINKED, how udprecv is linked: static-pie, static or
#   dynamic; UDPRECV_HAVE_GETAUXVAL, whether Linux's getauxval tells a
#   privileged run (AT_SECURE); and the INTERFACE target udprecv_flags,
#   which every program of the project links, so that each compile and
#   link line has the same flags.
# The default build is a dynamic PIE against the system's C library, as
# distributions ship it (Debian Policy 10.1 forbids linking glibc
# statically): -pie on ELF systems, where the linker takes it; Mach-O
# executables are PIEs anyway. The release build, against musl on Linux,
# is static. Where the toolchain links a static PIE that runs, it is a
# static PIE; otherwise it is plain static (clang++ -pg, for one, links a
# start file that is no PIE). Without the project's hardening, the
# toolchain's defaults decide whether a dynamic program is a PIE, and a
# static one is plain static.
include_guard()
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CheckCXXSymbolExists)
include(${CMAKE_CURRENT_LIST_DIR}/takes.cmake)

function(udprecv_link)
	set(options)
	set(linked dynamic)
	if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND UDPRECV_HARDENING)
		udprecv_takes(UDPRECV_HAVE_PIE LINK -pie)
		if(UDPRECV_HAVE_PIE)
			set(options -pie)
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
		set(options -static)
		set(linked static)
	elseif(UDPRECV_STATIC)
		set(CMAKE_REQUIRED_FLAGS -fPIE)
		set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
		if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
			check_cxx_source_compiles("int main() { return 0; }" UDPRECV_HAVE_STATIC_PIE)
		else()
			check_cxx_source_runs("int main() { return 0; }" UDPRECV_HAVE_STATIC_PIE)
		endif()
		if(UDPRECV_HAVE_STATIC_PIE)
			set(options -static-pie)
			set(linked static-pie)
		else()
			message(STATUS "Linking: no static PIE that runs from this toolchain and flags; plain static, with no ASLR of the image")
			set(options -static)
			set(linked static)
		endif()
	endif()
	# A PIE's link line names -fPIE too, as its compile lines do: the
	# compiler's driver may pick its start files by it, and blhc looks for it.
	if(options MATCHES "pie" AND "-fPIE" IN_LIST UDPRECV_HARDENING_FLAGS)
		list(PREPEND options -fPIE)
	endif()
	add_library(udprecv_flags INTERFACE)
	target_compile_options(udprecv_flags INTERFACE ${UDPRECV_HARDENING_COMPILE})
	target_link_options(udprecv_flags INTERFACE ${UDPRECV_HARDENING_LINK} ${options})
	set(UDPRECV_LINKED ${linked} PARENT_SCOPE)

	if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
		check_cxx_symbol_exists(getauxval sys/auxv.h UDPRECV_HAVE_GETAUXVAL)
	endif()
endfunction()
