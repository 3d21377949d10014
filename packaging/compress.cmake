# Run by CPack in its staging tree: Debian ships man pages and changelogs
# compressed.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1"
	"${CPACK_TEMPORARY_INSTALL_DIRECTORY}/changelog")
foreach(f IN LISTS pages)
	execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "gzip ${f} failed")
	endif()
endforeach()
