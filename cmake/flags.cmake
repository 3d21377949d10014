# The compiler's flags: udprecv_build_type(), udprecv_language() and
# udprecv_hardening(), which CMakeLists.txt calls in that order.
# Reads: the build's own flags, CXXFLAGS and LDFLAGS (CMAKE_CXX_FLAGS and
#   CMAKE_EXE_LINKER_FLAGS, with those of the build type), whose choices
#   stand; UDPRECV_HARDENING, UDPRECV_WERROR, UDPRECV_LIBC
#   (cmake/target.cmake); the table of targets, for the x86 processors.
# Gives: the build type where none is given, the C++ standard and the
#   warnings; UDPRECV_HARDENING_COMPILE and UDPRECV_HARDENING_LINK, the
#   hardening flags that the project adds: those that the compiler and the
#   target take, of the families that the build's own flags leave
#   unchosen; udprecv_flags (cmake/link.cmake) applies them;
#   UDPRECV_HARDENING_FLAGS, the compile flags of the hardening in effect,
#   the build's own choices included.
# The hardening test does not read them: it holds its own table of what
# must be there.
include_guard()
include(${CMAKE_CURRENT_LIST_DIR}/takes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

# A plain build is optimised, as Release, unless the build's flags choose
# an -O level: then that level stands. Build type None adds none of its own.
function(udprecv_build_type)
	if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
		if(CMAKE_CXX_FLAGS MATCHES "(^| )-O")
			message(STATUS "Build type: none, for the -O level of the build's flags")
		else()
			set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
		endif()
	endif()
endfunction()

# C++17, the warnings, and the compile lines in compile_commands.json, which
# the hardening test and clang-tidy read.
function(udprecv_language)
	set(CMAKE_CXX_STANDARD 17 PARENT_SCOPE)
	set(CMAKE_CXX_STANDARD_REQUIRED ON PARENT_SCOPE)
	set(CMAKE_CXX_EXTENSIONS OFF PARENT_SCOPE)
	set(CMAKE_EXPORT_COMPILE_COMMANDS ON PARENT_SCOPE)
	add_compile_options(-Wall -Wextra)
	if(UDPRECV_WERROR)
		add_compile_options(-Werror)
	endif()
endfunction()

function(udprecv_hardening)
	set(compile)
	set(link)
	set(in_effect)
	if(NOT UDPRECV_HARDENING)
		message(STATUS "Hardening: none of the project's (UDPRECV_HARDENING is OFF): the toolchain's defaults and the build's flags decide")
		set(UDPRECV_HARDENING_COMPILE "" PARENT_SCOPE)
		set(UDPRECV_HARDENING_LINK "" PARENT_SCOPE)
		set(UDPRECV_HARDENING_FLAGS "" PARENT_SCOPE)
		return()
	endif()
	string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
	separate_arguments(user_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
	set(user_link_flags " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${config}} ")

	# Each flag where this compiler and target take it, unless the build's
	# flags already choose one of its family, to turn it on or off: then
	# their choice stands.
	set(flags -fPIE -fstack-protector-strong -fstack-clash-protection)
	set(families "" "-f(no-)?stack-protector(-all|-strong|-explicit)?" "-f(no-)?stack-clash-protection")
	udprecv_processors(x86 amd64 i386)
	if(CMAKE_SYSTEM_PROCESSOR IN_LIST x86)
		list(APPEND flags -fcf-protection)
		list(APPEND families "-f(no-)?cf-protection(=[a-z]+)?")
	endif()
	foreach(flag family IN ZIP_LISTS flags families)
		set(choice)
		foreach(f IN LISTS user_flags)
			if(family AND f MATCHES "^(${family})$")
				set(choice ${f})
			endif()
		endforeach()
		string(MAKE_C_IDENTIFIER "UDPRECV_HAVE${flag}" have)
		udprecv_takes(${have} COMPILE ${flag})
		if(choice)
			if(NOT choice STREQUAL flag)
				message(STATUS "Hardening: ${choice} as the build's flags choose, not ${flag}")
			endif()
			list(APPEND in_effect ${choice})
		elseif(${have})
			list(APPEND compile ${flag})
			list(APPEND in_effect ${flag})
		else()
			message(STATUS "Hardening: ${CMAKE_CXX_COMPILER_ID} leaves out ${flag} on ${CMAKE_SYSTEM_PROCESSOR}")
		endif()
	endforeach()

	# _FORTIFY_SOURCE=3 where the build optimises, or the level that the
	# build's flags set; musl has none.
	set(fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
	set(theirs)
	set(optimised OFF)
	foreach(f IN LISTS user_flags)
		if(f MATCHES "^-O")
			string(COMPARE NOTEQUAL "${f}" -O0 optimised)
		endif()
		if(f MATCHES "^(-Wp,)?-[DU] ?_FORTIFY_SOURCE")
			set(theirs ${f})
		endif()
	endforeach()
	if(UDPRECV_LIBC STREQUAL "musl")
		message(STATUS "Hardening: musl has no _FORTIFY_SOURCE")
		set(fortify)
	elseif(theirs)
		message(STATUS "Hardening: ${theirs} as the build's flags choose")
		set(fortify)
	elseif(NOT optimised)
		message(STATUS "Hardening: no _FORTIFY_SOURCE, which needs optimisation, in a build that has none")
		set(fortify)
	endif()
	list(APPEND compile ${fortify})

	set(flags relro now noexecstack)
	set(families "(no)?relro" "now|lazy" "(no)?execstack")
	foreach(opt family IN ZIP_LISTS flags families)
		if(user_link_flags MATCHES "[-,]z[, ]?(${family})[, ]")
			if(NOT CMAKE_MATCH_1 STREQUAL opt)
				message(STATUS "Hardening: -z ${CMAKE_MATCH_1} as the build's flags choose, not -z ${opt}")
			endif()
		else()
			udprecv_takes(UDPRECV_HAVE_z_${opt} LINK -Wl,-z,${opt})
			if(UDPRECV_HAVE_z_${opt})
				list(APPEND link -Wl,-z,${opt})
			else()
				message(STATUS "Hardening: the linker leaves out -z ${opt} on ${CMAKE_SYSTEM_NAME}")
			endif()
		endif()
	endforeach()
	udprecv_takes(UDPRECV_HAVE_RECORD_SWITCHES COMPILE -frecord-gcc-switches)
	if(UDPRECV_HAVE_RECORD_SWITCHES)
		list(APPEND compile -frecord-gcc-switches)
	else()
		message(STATUS "Hardening: the binary keeps no record of the compiler's switches (-frecord-gcc-switches) on ${CMAKE_SYSTEM_NAME}")
	endif()
	set(UDPRECV_HARDENING_COMPILE "${compile}" PARENT_SCOPE)
	set(UDPRECV_HARDENING_LINK "${link}" PARENT_SCOPE)
	set(UDPRECV_HARDENING_FLAGS "${in_effect}" PARENT_SCOPE)
endfunction()
