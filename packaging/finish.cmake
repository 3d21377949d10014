# CPack runs this once it has made a package.
foreach(f IN LISTS CPACK_PACKAGE_FILES)
	if(CPACK_GENERATOR STREQUAL "DEB")
		# the .deb's members are 644, whatever the umask
		execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/ar-modes.sh" "${f}" COMMAND_ERROR_IS_FATAL ANY)
	elseif(CPACK_GENERATOR STREQUAL "TGZ")
		# CPack's archive generator names the building user as the files'
		# owner, takes the files in the directory's order and its top
		# directory's mode under the umask: the tarball is packed again, owned
		# by root, in name order, with the modes of the packages, and nothing
		# in it dated otherwise than their time stamp.
		set(dir "${f}.d")
		file(REMOVE_RECURSE "${dir}")
		file(MAKE_DIRECTORY "${dir}")
		execute_process(COMMAND tar -xpzf "${f}" --no-same-owner -C "${dir}" COMMAND_ERROR_IS_FATAL ANY)
		file(GLOB top RELATIVE "${dir}" "${dir}/*")
		execute_process(COMMAND tar -cf - --sort=name --owner=root:0 --group=root:0 --mode=u+rw,go=rX
			--mtime=@$ENV{SOURCE_DATE_EPOCH} -C "${dir}" ${top}
			COMMAND gzip -9n OUTPUT_FILE "${f}" COMMAND_ERROR_IS_FATAL ANY)
		file(REMOVE_RECURSE "${dir}")
	endif()
endforeach()
