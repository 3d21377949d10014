# The release build: udprecv linked statically against Debian's musl
# (package musl-dev, or musl-dev:ARCH for another architecture), with the
# system's g++ or Debian's cross g++:
#   cmake -B build-release -DCMAKE_TOOLCHAIN_FILE=cmake/musl.cmake
# and -DCMAKE_SYSTEM_PROCESSOR=arm64 (say) for another architecture.
# Reads: CMAKE_SYSTEM_PROCESSOR, or else the host's; cmake/targets.txt;
#   UDPRECV_HARDENING, where it is set before the first configure.
# Gives: UDPRECV_RELEASE, that this is the release build; UDPRECV_STATIC;
#   UDPRECV_MUSL_ARCH, the target's Debian architecture; UDPRECV_QEMU, the
#   emulator for another architecture's programs; and the compiler, the
#   system and the processor for another architecture.
# g++ is pointed at musl's headers, start files and libraries by a specs
# file written into the build directory; libstdc++, built for glibc, is
# not used. The C++ headers (<cstdio> and the others) are hidden.

function(udprecv_musl)
	set(processor ${CMAKE_HOST_SYSTEM_PROCESSOR})
	if(CMAKE_SYSTEM_PROCESSOR)
		set(processor ${CMAKE_SYSTEM_PROCESSOR})
	endif()
	# The first row that names the processor, by its Debian name first.
	udprecv_targets(arches)
	set(arch)
	set(musl_arches)
	foreach(pass debian names)
		foreach(a IN LISTS arches)
			udprecv_target_field(m ${a} musl)
			udprecv_processors(names ${a})
			if(pass STREQUAL "debian" AND NOT m STREQUAL "-")
				list(APPEND musl_arches ${a})
			endif()
			if(NOT arch AND (processor STREQUAL a OR (pass STREQUAL "names" AND processor IN_LIST names)))
				set(arch ${a})
			endif()
		endforeach()
	endforeach()
	if(arch)
		udprecv_target_field(musl ${arch} musl)
	endif()
	if(NOT arch OR musl STREQUAL "-")
		list(JOIN musl_arches ", " musl_arches)
		message(FATAL_ERROR "musl.cmake: no musl target for the processor ${processor}; cmake/targets.txt has musl "
			"for ${musl_arches}")
	endif()
	udprecv_processors(names ${arch})
	set(native OFF)
	if(CMAKE_HOST_SYSTEM_PROCESSOR IN_LIST names)
		set(native ON)
	endif()
	udprecv_target_field(gnu ${arch} triplet)
	udprecv_target_field(qemu ${arch} qemu)
	udprecv_target_field(loader ${arch} loader)
	set(include /usr/include/${musl})
	set(lib /usr/lib/${musl})
	if(NOT EXISTS ${lib}/rcrt1.o OR NOT EXISTS ${include}/stdio.h)
		message(FATAL_ERROR "musl.cmake: no musl for ${arch} in ${lib}; as root, run: apt-get install musl-dev:${arch}")
	endif()
	set(compiler ${CMAKE_CXX_COMPILER})
	if(native)
		if(NOT CMAKE_CXX_COMPILER)
			set(compiler g++)
			set(CMAKE_CXX_COMPILER g++ PARENT_SCOPE)
		endif()
	else()
		set(CMAKE_SYSTEM_NAME Linux PARENT_SCOPE)
		set(CMAKE_SYSTEM_PROCESSOR ${processor} PARENT_SCOPE)
		if(NOT CMAKE_CXX_COMPILER)
			set(compiler ${gnu}-g++)
			set(CMAKE_CXX_COMPILER ${gnu}-g++ PARENT_SCOPE)
		endif()
		find_program(UDPRECV_QEMU qemu-${qemu})
		if(UDPRECV_QEMU AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
			set(CMAKE_CROSSCOMPILING_EMULATOR ${UDPRECV_QEMU} PARENT_SCOPE)
		endif()
	endif()
	set(UDPRECV_MUSL_ARCH ${arch} PARENT_SCOPE)
	set(UDPRECV_MUSL_SPECS ${CMAKE_BINARY_DIR}/musl-g++.specs PARENT_SCOPE)
	# The start-up step that makes the RELRO range read-only (musl-relro.cc),
	# a start file of this toolchain's, linked by the specs into each of
	# its programs, its checks' too; not with UDPRECV_HARDENING=OFF. It
	# is built now, with its own flags, as the C library's start files are
	# built with theirs: the checks that follow link it already, and it
	# names no path of the build.
	set(relro)
	set(object ${CMAKE_BINARY_DIR}/musl-relro.o)
	if(NOT DEFINED UDPRECV_HARDENING OR UDPRECV_HARDENING)
		# a blank in the build directory's path, escaped for the specs
		string(REPLACE " " "\\ " relro "${object}")
	endif()
	file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/musl-g++.specs.in specs)
	string(CONFIGURE "${specs}" specs @ONLY)
	file(WRITE ${CMAKE_BINARY_DIR}/musl-g++.specs "${specs}")
	if(relro)
		set(command ${compiler} -specs=${CMAKE_BINARY_DIR}/musl-g++.specs -std=c++17 -O2 -fPIE
			-fno-stack-protector -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
			-c musl-relro.cc -o ${object})
		execute_process(COMMAND ${command}
			WORKING_DIRECTORY ${CMAKE_CURRENT_FUNCTION_LIST_DIR} RESULT_VARIABLE failed ERROR_VARIABLE error)
		if(failed)
			message(FATAL_ERROR "musl.cmake: cannot compile the start file musl-relro.cc with ${compiler}: ${error}")
		endif()
		# the command, a word a line, for the bill of materials' recipe
		list(JOIN command "\n" words)
		file(WRITE ${CMAKE_BINARY_DIR}/musl-relro.command "${words}\n")
	else()
		file(REMOVE ${object} ${CMAKE_BINARY_DIR}/musl-relro.command)
	endif()
	# quoted for the shell, which runs the compile lines: the build
	# directory may hold a space
	set(CMAKE_CXX_FLAGS_INIT "${CMAKE_CXX_FLAGS_INIT} \"-specs=${CMAKE_BINARY_DIR}/musl-g++.specs\"" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

# CMake reads this file again for each project of its checks. The first
# read, for the build's own project, chooses the target; the checks take
# that choice through the variables that it sets.
if(NOT UDPRECV_MUSL_SPECS)
	udprecv_musl()
endif()
set(UDPRECV_RELEASE ON)
set(UDPRECV_STATIC ON)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UDPRECV_MUSL_SPECS UDPRECV_MUSL_ARCH)
