# The table of targets, cmake/targets.txt, read by the names of its columns.
# Gives: udprecv_targets(VAR), the Debian architectures of the table, in
#   its order; udprecv_target_field(VAR ARCH COLUMN), the field in COLUMN
#   of the row of ARCH, or empty; udprecv_processors(VAR ARCH...), every
#   CMAKE_SYSTEM_PROCESSOR that names one of the architectures ARCH.
include_guard(GLOBAL)

# The table's rows, each a list of its fields, in ROWS, and the place of
# the column arch and of COLUMN in them, in ARCH_AT and AT.
macro(udprecv_target_table column)
	file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt rows REGEX "^[^#]")
	list(POP_FRONT rows header)
	string(REPLACE "|" ";" header "${header}")
	list(FIND header arch arch_at)
	list(FIND header ${column} at)
	if(at LESS 0 OR arch_at LESS 0)
		message(FATAL_ERROR "cmake/targets.txt: no column arch or ${column}")
	endif()
endmacro()

function(udprecv_targets var)
	udprecv_target_table(arch)
	set(arches)
	foreach(row IN LISTS rows)
		string(REPLACE "|" ";" row "${row}")
		list(GET row ${arch_at} arch)
		list(APPEND arches ${arch})
	endforeach()
	set(${var} "${arches}" PARENT_SCOPE)
endfunction()

function(udprecv_target_field var arch column)
	udprecv_target_table(${column})
	set(value)
	foreach(row IN LISTS rows)
		string(REPLACE "|" ";" row "${row}")
		list(GET row ${arch_at} a)
		if(a STREQUAL arch)
			list(GET row ${at} value)
		endif()
	endforeach()
	set(${var} "${value}" PARENT_SCOPE)
endfunction()

function(udprecv_processors var)
	set(names)
	foreach(arch IN LISTS ARGN)
		udprecv_target_field(n ${arch} processors)
		separate_arguments(n UNIX_COMMAND "${n}")
		list(APPEND names ${n})
	endforeach()
	set(${var} "${names}" PARENT_SCOPE)
endfunction()
