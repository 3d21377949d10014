# The reader of the project's tables in CMake, by the rules of the shell's
# reader, tools/table: rows of fields split by "|", under a header row that
# names the columns; blanks and tabs around a field do not count; a line
# that is blank, or whose first character but blanks is "#", is skipped.
# Gives: udprecv_table(VAR FILE [COLUMN...]), in VAR a list of FILE's rows:
#   with no COLUMN, the header row, then every row, each with its fields
#   trimmed and split by "|"; with COLUMNs, those columns of every row, in
#   that order. A row whose count of fields is not the header's, or a
#   column that the header does not name, is a fatal error that names the
#   file and the line. udprecv_table_field(VAR FILE KEY_COLUMN KEY COLUMN),
#   the field in COLUMN of the row whose KEY_COLUMN is KEY, or empty.
# Run as a script, it writes what it read to a file, a row a line, for the
# case that holds the two readers to one another:
#   cmake -DTABLE=FILE -DCOLUMNS="COLUMN;..." -DOUT=FILE -P cmake/tables.cmake
include_guard(GLOBAL)
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
	cmake_minimum_required(VERSION 3.22) # empty fields are list elements
endif()

function(udprecv_table var file)
	file(STRINGS ${file} lines)
	set(header)
	set(out)
	set(number 0)
	string(ASCII 31 us)
	foreach(line IN LISTS lines)
		math(EXPR number "${number} + 1")
		if(line MATCHES "^[ \t]*(#|$)")
			continue()
		endif()
		# Lists, not list(APPEND): appending to an empty list drops an
		# empty first field.
		# A ";" of the text would split CMake's list: it is carried as
		# the unit separator, which no table holds, and given back after.
		string(REPLACE ";" "${us}" line "${line}")
		string(REPLACE "|" ";" fields "${line}")
		list(TRANSFORM fields STRIP)
		list(LENGTH fields count)
		if(NOT header)
			set(header "${fields}")
			set(fields_count ${count})
			set(at)
			foreach(column IN LISTS ARGN)
				list(FIND header "${column}" i)
				if(i LESS 0)
					message(FATAL_ERROR "cmake/tables.cmake: ${file} has no column ${column}")
				endif()
				list(APPEND at ${i})
			endforeach()
			if(ARGN)
				continue()
			endif()
		endif()
		if(NOT count EQUAL fields_count)
			message(FATAL_ERROR "cmake/tables.cmake: ${file}:${number}: a row of ${count} fields under a header of ${fields_count}")
		endif()
		if(ARGN)
			set(row)
			set(sep)
			foreach(i IN LISTS at)
				list(GET fields ${i} f)
				string(APPEND row "${sep}${f}")
				set(sep "|")
			endforeach()
		else()
			list(JOIN fields "|" row)
		endif()
		# A row of one empty field is an empty element, which CMake drops
		# from the start of a list: callers ask for a key column too.
		string(REPLACE "${us}" "\\;" row "${row}")
		list(APPEND out "${row}")
	endforeach()
	set(${var} "${out}" PARENT_SCOPE)
endfunction()

# udprecv_table_field(VAR FILE KEY_COLUMN KEY COLUMN): the field in COLUMN
# of the row of FILE whose KEY_COLUMN is KEY, or empty
function(udprecv_table_field var file key_column key column)
	udprecv_table(rows ${file} ${key_column} ${column})
	set(value)
	foreach(row IN LISTS rows)
		string(REPLACE "|" ";" row "${row}")
		list(GET row 0 k)
		if(k STREQUAL key)
			list(GET row 1 value)
		endif()
	endforeach()
	set(${var} "${value}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
	udprecv_table(rows "${TABLE}" ${COLUMNS})
	list(JOIN rows "\n" text)
	file(WRITE "${OUT}" "${text}\n")
endif()
