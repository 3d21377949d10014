# cpack reads this file for each package that it makes.

# The packages' time stamps (packaging/epoch.sh)
execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/epoch.sh" "${CPACK_UDPRECV_CHANGELOG}"
	OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

# The tarball unpacks to udprecv-VERSION-TRIPLET/, which holds the binary,
# the manual and the licences (packaging/prepare.cmake).
if(CPACK_GENERATOR STREQUAL "TGZ")
	set(CPACK_PACKAGE_FILE_NAME "${CPACK_UDPRECV_ARCHIVE_NAME}")
	set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()

# A cross build's libc6 dependency: the newest GLIBC_ version that the
# binary needs, with no architecture (cmake/packaging.cmake).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_UDPRECV_GLIBC_BINARY)
	execute_process(COMMAND "${CPACK_UDPRECV_READELF}" -VW "${CPACK_UDPRECV_GLIBC_BINARY}"
		OUTPUT_VARIABLE versions COMMAND_ERROR_IS_FATAL ANY)
	string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${versions}")
	set(newest 0)
	foreach(v IN LISTS versions)
		string(REPLACE "Name: GLIBC_" "" v "${v}")
		if(v VERSION_GREATER newest)
			set(newest ${v})
		endif()
	endforeach()
	if(newest STREQUAL "0")
		message(FATAL_ERROR "${CPACK_UDPRECV_GLIBC_BINARY} names no GLIBC_ version")
	endif()
	set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
