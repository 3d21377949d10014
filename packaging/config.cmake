# cpack reads this file for each package that it makes.

# The packages' time stamps: SOURCE_DATE_EPOCH where it is set, else the
# date of the changelog's last entry, as Debian's tools take it, whether
# from a git checkout or the source tarball: the same source gives the
# same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
	file(STRINGS "${CPACK_UDPRECV_CHANGELOG}" trailer REGEX "^ -- " LIMIT_COUNT 1)
	string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
	execute_process(COMMAND date -d "${date}" +%s OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
		COMMAND_ERROR_IS_FATAL ANY)
	set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# The tarball unpacks to udprecv-VERSION-linux-ARCH/bin/udprecv and share/.
if(CPACK_GENERATOR STREQUAL "TGZ")
	set(CPACK_PACKAGE_FILE_NAME "${CPACK_UDPRECV_ARCHIVE_NAME}")
	set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
