# The table of targets, cmake/targets.txt, read by the names of its columns.
# Gives: udprecv_targets(VAR), the Debian architectures of the table, in
#   its order; udprecv_target_field(VAR ARCH COLUMN), the field in COLUMN
#   of the row of ARCH, or empty; udprecv_table_field, the same of any
#   such table; udprecv_processors(VAR ARCH...), every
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
	udprecv_table_field(value ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt arch ${arch} ${column})
	set(${var} "${value}" PARENT_SCOPE)
endfunction()

# udprecv_table_field(VAR TABLE KEY_COLUMN KEY COLUMN): of the table in the
# file TABLE, rows under a header row that names the columns, fields split
# by "|", the field in COLUMN of the row whose KEY_COLUMN is KEY, or empty
function(udprecv_table_field var table key_column key column)
	file(STRINGS ${table} rows REGEX "^[^#]")
	list(POP_FRONT rows header)
	string(REPLACE "|" ";" header "${header}")
	list(FIND header ${key_column} key_at)
	list(FIND header ${column} at)
	if(at LESS 0 OR key_at LESS 0)
		message(FATAL_ERROR "${table}: no column ${key_column} or ${column}")
	endif()
	set(value)
	foreach(row IN LISTS rows)
		string(REPLACE "|" ";" row "${row}")
		list(GET row ${key_at} k)
		if(k STREQUAL key)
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
