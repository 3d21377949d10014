# What is installed, and the packages and the source tarball:
# udprecv_packaging(), which CMakeLists.txt calls once udprecv is defined.
# CPack runs the hooks beside this file: config.cmake for each package,
# prepare.cmake in its staging tree, finish.cmake on what it made.
# Reads: UDPRECV_LINKED (cmake/link.cmake), UDPRECV_LIBC and
#   UDPRECV_TARGET_ARCH (cmake/target.cmake), UDPRECV_MUSL_ARCH
#   (cmake/musl.cmake), the project's version and description,
#   packaging/description and cmake/targets.txt.
# Gives: the install rules, the dist target and CPack's configuration;
#   UDPRECV_MAINTAINER, UDPRECV_HOMEPAGE and UDPRECV_MUSL_COPYRIGHT, the
#   settings that a packager may change.
include_guard()
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/targets.cmake)

# udprecv_licence(VAR PART): the SPDX expression of PART, udprecv, musl or
# libgcc, from the table of licences, packaging/licences.txt
function(udprecv_licence var part)
	udprecv_table_field(value ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/licences.txt part ${part} spdx)
	if(NOT value)
		message(FATAL_ERROR "packaging/licences.txt: no licence of ${part}")
	endif()
	set(${var} "${value}" PARENT_SCOPE)
endfunction()

function(udprecv_packaging)
	install(TARGETS udprecv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
	install(FILES man/udprecv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

	# The licence and the changelog go into the project's own packages
	# (packaging/prepare.cmake); a distribution's tools install their own. A
	# static binary carries musl: its notice goes beside the project's
	# licence, and the packages name its source.
	set(CPACK_UDPRECV_COPYRIGHT ${PROJECT_SOURCE_DIR}/packaging/copyright)
	set(CPACK_UDPRECV_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG)
	set(musl_version)
	set(musl_copyright)
	if(UDPRECV_LIBC STREQUAL "musl" AND NOT UDPRECV_LINKED STREQUAL "dynamic")
		set(UDPRECV_MUSL_COPYRIGHT /usr/share/doc/musl/copyright CACHE FILEPATH
			"musl's copyright notice, which a static binary carries (Debian's package musl has it)")
		set(musl_copyright ${UDPRECV_MUSL_COPYRIGHT})
		if(NOT EXISTS ${musl_copyright})
			message(FATAL_ERROR "No ${musl_copyright}: the static binary carries musl's copyright notice; "
				"install Debian's musl, or give the notice's file with -DUDPRECV_MUSL_COPYRIGHT=PATH")
		endif()
		set(musl_arch ${UDPRECV_MUSL_ARCH})
		if(NOT musl_arch)
			execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE musl_arch
				OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
		endif()
		execute_process(COMMAND dpkg-query -W "-f=\${source:Version}" musl-dev:${musl_arch}
			OUTPUT_VARIABLE musl_version ERROR_QUIET)
		if(NOT musl_version)
			message(STATUS "Packages: no musl-dev:${musl_arch} known to dpkg, so no musl version to name")
		endif()
		# packaging/prepare.cmake writes the note into each package's copyright
		set(CPACK_UDPRECV_MUSL_VERSION "${musl_version}")
		set(CPACK_UDPRECV_MUSL_COPYRIGHT ${musl_copyright})
	endif()

	# The source tarball, of the commit checked out: cmake --build build --target dist
	add_custom_target(dist COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/dist.sh ${PROJECT_SOURCE_DIR}
		${PROJECT_BINARY_DIR}/udprecv-${PROJECT_VERSION}.tar.gz udprecv-${PROJECT_VERSION} VERBATIM)

	# Packages, in the build directory: cpack -G DEB, RPM or TGZ
	set(UDPRECV_MAINTAINER "The udprecv developers <udprecv@example.org>" CACHE STRING
		"Maintainer of the Debian package, Packager of the RPM")
	set(UDPRECV_HOMEPAGE "" CACHE STRING "The project's web page, for the packages; none where empty")
	set(CPACK_PACKAGE_NAME udprecv)
	set(CPACK_PACKAGE_VENDOR "The udprecv developers")
	set(CPACK_PACKAGE_CONTACT "${UDPRECV_MAINTAINER}")
	# a package names a home page only where one is given
	if(UDPRECV_HOMEPAGE)
		set(CPACK_PACKAGE_HOMEPAGE_URL "${UDPRECV_HOMEPAGE}")
	endif()
	set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
	set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
	set(CPACK_STRIP_FILES ON)
	set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/prepare.cmake")
	set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/finish.cmake")
	set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/config.cmake")
	set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
	# RPM's summary starts with a capital
	string(SUBSTRING "${PROJECT_DESCRIPTION}" 0 1 first)
	string(TOUPPER "${first}" first)
	string(SUBSTRING "${PROJECT_DESCRIPTION}" 1 -1 rest)
	set(summary "${first}${rest}")
	if(musl_copyright)
		set(linkage "This build is a static executable with musl, the C library, in it.")
	else()
		set(linkage "This build is linked against the system's C library.")
	endif()
	file(READ ${PROJECT_SOURCE_DIR}/packaging/description description)
	string(APPEND description "${linkage}")
	# The target's names for its architecture: Debian's and RPM's (uname -m),
	# and the tarball's triplet, from the table of targets: musl's for the
	# release build, the GNU one for a default build on Linux, else
	# PROCESSOR-SYSTEM.
	set(uname_arch)
	set(archive_triplet)
	if(UDPRECV_TARGET_ARCH)
		set(column triplet)
		if(musl_copyright)
			set(column musl)
		endif()
		udprecv_target_field(archive_triplet "${UDPRECV_TARGET_ARCH}" ${column})
	elseif(UDPRECV_LIBC STREQUAL "glibc")
		set(archive_triplet ${CMAKE_CXX_LIBRARY_ARCHITECTURE})
	endif()
	if(CMAKE_CROSSCOMPILING)
		udprecv_target_field(uname_arch "${UDPRECV_TARGET_ARCH}" rpm)
		if(UDPRECV_TARGET_ARCH)
			set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${UDPRECV_TARGET_ARCH})
		elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
			message(STATUS "Debian package: no dpkg-architecture to name the target's architecture")
		endif()
	endif()
	if(NOT uname_arch)
		set(uname_arch ${CMAKE_SYSTEM_PROCESSOR})
	endif()
	if(NOT archive_triplet OR archive_triplet STREQUAL "-")
		string(TOLOWER ${uname_arch}-${CMAKE_SYSTEM_NAME} archive_triplet)
	endif()

	set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
	set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UDPRECV_MAINTAINER}")
	set(CPACK_DEBIAN_PACKAGE_SECTION net)
	set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
	if(musl_version)
		# CPack's DEB generator has no variable for Built-Using, nor any for
		# a field of one's own (CMake 3.25's cpack_gen/deb.rst lists them),
		# so the field rides on Priority's value as a line of its own;
		# check-packages and assets read it back with dpkg-deb.
		string(APPEND CPACK_DEBIAN_PACKAGE_PRIORITY "\nBuilt-Using: musl (= ${musl_version})")
	endif()
	set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
	if(NOT UDPRECV_LINKED STREQUAL "dynamic")
		# for the package only, not for a plain install
		set(CPACK_UDPRECV_LINTIAN_OVERRIDES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides.${UDPRECV_LINKED}")
		set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
		# rpm would read a static PIE's dynamic section as a need for glibc's
		# loader, rtld(GNU_HASH)
		set(CPACK_RPM_PACKAGE_AUTOREQ no)
	else()
		if(CMAKE_CROSSCOMPILING AND UDPRECV_LIBC STREQUAL "glibc")
			# Debian's cross C library has no symbols file, and its shlibs name
			# libc6:ARCH at its own version: packaging/config.cmake reads the
			# dependency off the binary instead, as the newest GLIBC_ version
			# that it needs.
			set(CPACK_UDPRECV_GLIBC_BINARY ${PROJECT_BINARY_DIR}/udprecv)
			set(CPACK_UDPRECV_READELF ${CMAKE_READELF})
		else()
			set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
		endif()
	endif()

	set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
	set(CPACK_RPM_PACKAGE_VENDOR "${UDPRECV_MAINTAINER}")
	set(CPACK_RPM_PACKAGE_ARCHITECTURE ${uname_arch})
	# installed where it says, not elsewhere at the installer's choice
	set(CPACK_PACKAGE_RELOCATABLE OFF)
	set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
	# the licences, and for the static binary those of musl and libgcc in
	# it, as the bill of materials gives them (packaging/licences.txt)
	udprecv_licence(CPACK_RPM_PACKAGE_LICENSE udprecv)
	if(musl_copyright)
		udprecv_licence(CPACK_UDPRECV_MUSL_LICENCE musl)
		udprecv_licence(CPACK_UDPRECV_LIBGCC_LICENCE libgcc)
		string(APPEND CPACK_RPM_PACKAGE_LICENSE " AND ${CPACK_UDPRECV_MUSL_LICENCE} AND ${CPACK_UDPRECV_LIBGCC_LICENCE}")
		set(CPACK_RPM_PACKAGE_PROVIDES "bundled(musl)")
		if(musl_version)
			string(REGEX REPLACE "-[^-]*$" "" v "${musl_version}")
			set(CPACK_RPM_PACKAGE_PROVIDES "bundled(musl) = ${v}")
		endif()
	endif()
	set(CPACK_RPM_PACKAGE_SUMMARY "${summary}")
	set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
	set(CPACK_RPM_PACKAGE_DESCRIPTION "${description}")
	# The build's time and host are left out, and every file is dated by the
	# time stamp (packaging/prepare.cmake), which rpm's clamp would only
	# lower: rpm's own steps leave the files as they are, as CPack has
	# stripped the binary with the target's strip, where rpm's would run the
	# host's and rewrite it, and no build-id links are added.
	set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${UDPRECV_MAINTAINER}
	%define _buildhost reproducible
	%define use_source_date_epoch_as_buildtime 1
	%define clamp_mtime_to_source_date_epoch 1
	%define __strip /bin/true
	%define _build_id_links none")
	# the file system's directories, which the package does not own
	set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/doc)

	# the tarball's name, set for it alone (packaging/config.cmake), and what
	# goes at its top beside the binary and the manual (packaging/prepare.cmake):
	# a README of its own, for the binary unpacked, rather than the source's
	set(CPACK_UDPRECV_ARCHIVE_NAME udprecv-${PROJECT_VERSION}-${archive_triplet})
	set(CPACK_UDPRECV_README ${PROJECT_SOURCE_DIR}/packaging/README.archive)
	set(CPACK_UDPRECV_BINDIR ${CMAKE_INSTALL_BINDIR})
	set(CPACK_UDPRECV_MANDIR ${CMAKE_INSTALL_MANDIR})
	include(CPack)
	# CPack's source package would take in the build directories: the dist
	# target makes the source tarball instead.
	file(WRITE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake
		"message(FATAL_ERROR \"The source tarball is made by: cmake --build ${PROJECT_BINARY_DIR} --target dist\")\n")
endfunction()
