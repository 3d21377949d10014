# A stand-in for Apple's toolchain, to check on Debian that udprecv builds
# for macOS: clang++ for ARCH-apple-macos11 (Debian's clang), linked by
# ld64.lld (Debian's lld), against the macOS headers and libSystem stub
# that tools/macos-sdk DIR sets up. Nothing here runs the result.
#   tools/macos-sdk DIR && cmake -B build-macos -DCMAKE_TOOLCHAIN_FILE=cmake/macos.cmake -DUDPRECV_MACOS_SDK=DIR
# and -DCMAKE_SYSTEM_PROCESSOR=arm64 for Apple silicon (x86_64 by default).
# Reads: UDPRECV_MACOS_SDK, CMAKE_SYSTEM_PROCESSOR.
# Gives: the system, the compiler and its target, the SDK and the linker.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT CMAKE_SYSTEM_PROCESSOR)
	set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()
if(NOT UDPRECV_MACOS_SDK OR NOT EXISTS ${UDPRECV_MACOS_SDK}/sdk-${CMAKE_SYSTEM_PROCESSOR}/usr/lib/libSystem.tbd)
	message(FATAL_ERROR "macos.cmake: no macOS SDK for ${CMAKE_SYSTEM_PROCESSOR} in UDPRECV_MACOS_SDK "
		"(${UDPRECV_MACOS_SDK}); tools/macos-sdk DIR sets one up")
endif()
set(CMAKE_OSX_SYSROOT ${UDPRECV_MACOS_SDK}/sdk-${CMAKE_SYSTEM_PROCESSOR})
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${CMAKE_SYSTEM_PROCESSOR}-apple-macos11)
file(GLOB llvm /usr/lib/llvm-*/bin)
find_program(UDPRECV_LD64 NAMES ld64.lld HINTS ${llvm})
if(NOT UDPRECV_LD64)
	message(FATAL_ERROR "macos.cmake: no ld64.lld; as root, run: apt-get install lld")
endif()
# clang++ takes libc++ for Darwin, and passes the platform's version to a
# linker that says it is as new as Apple's ld64 of macOS 11.
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${UDPRECV_LD64} -mlinker-version=711")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UDPRECV_MACOS_SDK)
