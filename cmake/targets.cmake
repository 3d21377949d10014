# The table of targets, cmake/targets.txt, for the modules that need it.
# Gives: udprecv_targets(VAR), the table's rows, each a list of its fields
#   joined by "|"; udprecv_target_field(VAR ARCH FIELD), a field (counted
#   from 0) of the row of the Debian architecture ARCH, or empty;
#   udprecv_processors(VAR ARCH...), every CMAKE_SYSTEM_PROCESSOR that
#   names one of the Debian architectures ARCH.
include_guard(GLOBAL)

function(udprecv_targets var)
	file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt rows REGEX "^[^#]")
	set(${var} "${rows}" PARENT_SCOPE)
endfunction()

function(udprecv_target_field var arch field)
	udprecv_targets(rows)
	set(value)
	foreach(row IN LISTS rows)
		string(REPLACE "|" ";" row "${row}")
		list(GET row 0 a)
		if(a STREQUAL arch)
			list(GET row ${field} value)
		endif()
	endforeach()
	set(${var} "${value}" PARENT_SCOPE)
endfunction()

function(udprecv_processors var)
	set(names)
	foreach(arch IN LISTS ARGN)
		udprecv_target_field(n ${arch} 7)
		separate_arguments(n UNIX_COMMAND "${n}")
		list(APPEND names ${n})
	endforeach()
	set(${var} "${names}" PARENT_SCOPE)
endfunction()
