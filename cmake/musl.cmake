# The release build: udprecv linked statically against Debian's musl
# (package musl-dev, or musl-dev:ARCH for another architecture), with the
# system's g++ or Debian's cross g++:
#   cmake -B build-release -DCMAKE_TOOLCHAIN_FILE=cmake/musl.cmake
# and -DCMAKE_SYSTEM_PROCESSOR=aarch64 (say) for another architecture.
# g++ is pointed at musl's headers, start files and libraries by a specs
# file written into the build directory; libstdc++, built for glibc, is
# not used. The C++ headers (<cstdio> and the others) are hidden.

# Debian architecture|GNU triplet|musl's triplet|musl's loader|qemu-user|CMAKE_SYSTEM_PROCESSOR names
set(targets
	"amd64|x86_64-linux-gnu|x86_64-linux-musl|ld-musl-x86_64.so.1|x86_64|x86_64 amd64"
	"arm64|aarch64-linux-gnu|aarch64-linux-musl|ld-musl-aarch64.so.1|aarch64|aarch64 arm64"
	"armel|arm-linux-gnueabi|arm-linux-musleabi|ld-musl-arm.so.1|arm|armel arm armv5tel"
	"armhf|arm-linux-gnueabihf|arm-linux-musleabihf|ld-musl-armhf.so.1|arm|armhf armv7l armv7"
	"i386|i686-linux-gnu|i386-linux-musl|ld-musl-i386.so.1|i386|i386 i686 i586 x86"
	"mips64el|mips64el-linux-gnuabi64|mips64el-linux-musl|ld-musl-mips64el.so.1|mips64el|mips64el mips64"
	"ppc64el|powerpc64le-linux-gnu|powerpc64le-linux-musl|ld-musl-powerpc64le.so.1|ppc64le|ppc64el ppc64le powerpc64le"
	"s390x|s390x-linux-gnu|s390x-linux-musl|ld-musl-s390x.so.1|s390x|s390x")

# The first read, in the build's own project, settles the target; the
# projects of CMake's checks get it from there.
if(NOT UDPRECV_MUSL_SPECS)
	set(processor ${CMAKE_HOST_SYSTEM_PROCESSOR})
	if(CMAKE_SYSTEM_PROCESSOR)
		set(processor ${CMAKE_SYSTEM_PROCESSOR})
	endif()
	set(native OFF)
	set(fields)
	foreach(row IN LISTS targets)
		string(REPLACE "|" ";" row "${row}")
		list(GET row 5 names)
		separate_arguments(names UNIX_COMMAND "${names}")
		if(processor IN_LIST names)
			set(fields ${row})
			if(CMAKE_HOST_SYSTEM_PROCESSOR IN_LIST names)
				set(native ON)
			endif()
		endif()
	endforeach()
	if(NOT fields)
		message(FATAL_ERROR "musl.cmake: no musl target for the processor ${processor}; Debian's musl-dev "
			"is for amd64, arm64, armel, armhf, i386, mips64el, ppc64el and s390x")
	endif()
	list(GET fields 0 UDPRECV_MUSL_ARCH)
	list(GET fields 1 gnu)
	list(GET fields 2 musl)
	list(GET fields 3 loader)
	list(GET fields 4 qemu)
	set(include /usr/include/${musl})
	set(lib /usr/lib/${musl})
	if(NOT EXISTS ${lib}/rcrt1.o OR NOT EXISTS ${include}/stdio.h)
		message(FATAL_ERROR "musl.cmake: no musl for ${UDPRECV_MUSL_ARCH} in ${lib}; as root, run: apt-get install musl-dev:${UDPRECV_MUSL_ARCH}")
	endif()
	if(native)
		if(NOT CMAKE_CXX_COMPILER)
			set(CMAKE_CXX_COMPILER g++)
		endif()
	else()
		set(CMAKE_SYSTEM_NAME Linux)
		set(CMAKE_SYSTEM_PROCESSOR ${processor})
		if(NOT CMAKE_CXX_COMPILER)
			set(CMAKE_CXX_COMPILER ${gnu}-g++)
		endif()
		find_program(UDPRECV_QEMU qemu-${qemu})
		if(UDPRECV_QEMU AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
			set(CMAKE_CROSSCOMPILING_EMULATOR ${UDPRECV_QEMU})
		endif()
	endif()
	set(UDPRECV_MUSL_SPECS ${CMAKE_BINARY_DIR}/musl-g++.specs)
	file(READ ${CMAKE_CURRENT_LIST_DIR}/musl-g++.specs.in specs)
	string(CONFIGURE "${specs}" specs @ONLY)
	file(WRITE ${UDPRECV_MUSL_SPECS} "${specs}")
	string(APPEND CMAKE_CXX_FLAGS_INIT " -specs=${UDPRECV_MUSL_SPECS}")
	set(UDPRECV_STATIC ON CACHE BOOL "Link udprecv statically: a static PIE where the toolchain links one")
endif()
unset(targets)
foreach(v processor native fields row names gnu musl loader qemu include lib specs)
	unset(${v})
endforeach()
set(UDPRECV_TOOLCHAIN musl)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UDPRECV_MUSL_SPECS UDPRECV_MUSL_ARCH)
