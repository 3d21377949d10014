# CPack runs this once it has made a package. Its archive generator names
# the building user as the files' owner and takes the files in the
# directory's order, so this script packs the tarball again: owned by
# root, in name order, and nothing in it newer than the packages' time
# stamp.
if(CPACK_GENERATOR STREQUAL "TGZ")
	foreach(f IN LISTS CPACK_PACKAGE_FILES)
		set(dir "${f}.d")
		file(REMOVE_RECURSE "${dir}")
		file(MAKE_DIRECTORY "${dir}")
		execute_process(COMMAND tar -xpzf "${f}" --no-same-owner -C "${dir}" COMMAND_ERROR_IS_FATAL ANY)
		file(GLOB top RELATIVE "${dir}" "${dir}/*")
		execute_process(COMMAND tar -cf - --sort=name --owner=root:0 --group=root:0
			--mtime=@$ENV{SOURCE_DATE_EPOCH} --clamp-mtime -C "${dir}" ${top}
			COMMAND gzip -9n OUTPUT_FILE "${f}" COMMAND_ERROR_IS_FATAL ANY)
		file(REMOVE_RECURSE "${dir}")
	endforeach()
endif()
