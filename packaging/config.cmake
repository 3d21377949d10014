# Read by cpack for each package it makes.

# The packages' time stamps: SOURCE_DATE_EPOCH where it is set, else the
# last commit's time, else (outside a git checkout) the date of the
# changelog's last entry: the same source gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
	set(epoch)
	if(EXISTS "${CPACK_UDPRECV_SOURCE_DIR}/.git")
		execute_process(COMMAND git -c safe.directory=* -C "${CPACK_UDPRECV_SOURCE_DIR}" log -1 --format=%ct
			OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
	endif()
	if(NOT epoch MATCHES "^[0-9]+$")
		file(STRINGS "${CPACK_UDPRECV_SOURCE_DIR}/packaging/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
		string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
		execute_process(COMMAND date -d "${date}" +%s OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
	endif()
	set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# The tarball unpacks to udprecv-VERSION-linux-ARCH/bin/udprecv and share/.
if(CPACK_GENERATOR STREQUAL "TGZ")
	set(CPACK_PACKAGE_FILE_NAME "${CPACK_UDPRECV_ARCHIVE_NAME}")
	set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
