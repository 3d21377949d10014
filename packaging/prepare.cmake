# CPack runs this in its staging tree, before it builds the package.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

# The licence, musl's notice where the binary carries musl, and the changelog
set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/udprecv")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_UDPRECV_COPYRIGHT}" "${doc}/copyright")
file(COPY_FILE "${CPACK_UDPRECV_CHANGELOG}" "${doc}/changelog")
if(CPACK_UDPRECV_MUSL_COPYRIGHT)
	file(COPY_FILE "${CPACK_UDPRECV_MUSL_COPYRIGHT}" "${doc}/copyright.musl")
endif()
file(GLOB docs "${doc}/*")
file(CHMOD ${docs} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Debian and RPM distributions ship man pages and changelogs compressed.
file(GLOB_RECURSE pages "${root}/*.1" "${root}/changelog")
foreach(f IN LISTS pages)
	execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "gzip ${f} failed")
	endif()
endforeach()

if(CPACK_UDPRECV_LINTIAN_OVERRIDES AND CPACK_GENERATOR STREQUAL "DEB")
	set(dir "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
	file(MAKE_DIRECTORY "${dir}")
	file(COPY_FILE "${CPACK_UDPRECV_LINTIAN_OVERRIDES}" "${dir}/udprecv")
	file(CHMOD "${dir}/udprecv" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
