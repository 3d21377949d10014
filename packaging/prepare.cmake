# CPack runs this in its staging tree, before it builds the package.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

if(CPACK_GENERATOR STREQUAL "TGZ")
	# The tarball's one directory holds the binary, its manual, the licence,
	# its README (packaging/README.archive, for the binary unpacked), the
	# changelog, and musl's notice where the binary carries musl.
	file(RENAME "${root}/${CPACK_UDPRECV_BINDIR}/udprecv" "${root}/udprecv")
	file(RENAME "${root}/${CPACK_UDPRECV_MANDIR}/man1/udprecv.1" "${root}/udprecv.1")
	file(GLOB installed LIST_DIRECTORIES true "${root}/*")
	list(REMOVE_ITEM installed "${root}/udprecv" "${root}/udprecv.1")
	file(REMOVE_RECURSE ${installed})
	file(COPY_FILE "${CPACK_RESOURCE_FILE_LICENSE}" "${root}/LICENSE")
	file(COPY_FILE "${CPACK_UDPRECV_README}" "${root}/README")
	file(COPY_FILE "${CPACK_UDPRECV_CHANGELOG}" "${root}/CHANGELOG")
	if(CPACK_UDPRECV_MUSL_COPYRIGHT)
		file(COPY_FILE "${CPACK_UDPRECV_MUSL_COPYRIGHT}" "${root}/copyright.musl")
	endif()
else()
	# The copyright file, musl's notice where the binary carries musl, and
	# the changelog. The note on musl is a field of the copyright file's
	# header, which names the binary's path in the package.
	set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/udprecv")
	file(MAKE_DIRECTORY "${doc}")
	file(READ "${CPACK_UDPRECV_COPYRIGHT}" copyright)
	if(CPACK_UDPRECV_MUSL_COPYRIGHT)
		set(musl musl)
		if(CPACK_UDPRECV_MUSL_VERSION)
			set(musl "musl ${CPACK_UDPRECV_MUSL_VERSION}")
		endif()
		# the licences as packaging/licences.txt gives them
		string(REPLACE "\n\nFiles:" "
Comment: ${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_UDPRECV_BINDIR}/udprecv is linked statically with ${musl}, the C
 library, under ${CPACK_UDPRECV_MUSL_LICENCE},
 whose copyright notice is copyright.musl, beside this file; and with
 GCC's runtime library, libgcc, under
 ${CPACK_UDPRECV_LIBGCC_LICENCE}.

Files:" copyright "${copyright}")
		file(COPY_FILE "${CPACK_UDPRECV_MUSL_COPYRIGHT}" "${doc}/copyright.musl")
	endif()
	file(WRITE "${doc}/copyright" "${copyright}")
	file(COPY_FILE "${CPACK_UDPRECV_CHANGELOG}" "${doc}/changelog")

	# Debian and RPM distributions ship man pages and changelogs compressed.
	file(GLOB_RECURSE pages "${root}/*.1" "${root}/changelog")
	foreach(f IN LISTS pages)
		execute_process(COMMAND gzip -9nf "${f}" COMMAND_ERROR_IS_FATAL ANY)
	endforeach()

	if(CPACK_UDPRECV_LINTIAN_OVERRIDES AND CPACK_GENERATOR STREQUAL "DEB")
		set(dir "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
		file(MAKE_DIRECTORY "${dir}")
		file(COPY_FILE "${CPACK_UDPRECV_LINTIAN_OVERRIDES}" "${dir}/udprecv")
	endif()
endif()

# The same modes under any umask: the binary 755, other files 644, and
# directories 755.
set(binary "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_UDPRECV_BINDIR}/udprecv")
if(CPACK_GENERATOR STREQUAL "TGZ")
	set(binary "${root}/udprecv")
endif()
file(GLOB_RECURSE all LIST_DIRECTORIES true "${root}/*")
set(dirs "${root}")
set(files)
foreach(f IN LISTS all)
	if(IS_DIRECTORY "${f}")
		list(APPEND dirs "${f}")
	elseif(NOT f STREQUAL binary)
		list(APPEND files "${f}")
	endif()
endforeach()
set(r OWNER_READ GROUP_READ WORLD_READ)
set(x OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
file(CHMOD ${dirs} ${binary} PERMISSIONS ${r} ${x} OWNER_WRITE)
if(files)
	file(CHMOD ${files} PERMISSIONS ${r} OWNER_WRITE)
endif()

# Every file and directory dated by the time stamp (packaging/epoch.sh),
# whatever the clock or the checkout's file times said: RPM and tar only
# lower a newer time to it.
execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${dirs} ${files} ${binary} COMMAND_ERROR_IS_FATAL ANY)
