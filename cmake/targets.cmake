# The table of targets, cmake/targets.txt, read by the names of its columns
# through cmake/tables.cmake.
# Gives: udprecv_targets(VAR), the Debian architectures of the table, in
#   its order; udprecv_target_field(VAR ARCH COLUMN), the field in COLUMN
#   of the row of ARCH, or empty; udprecv_processors(VAR ARCH...), every
#   CMAKE_SYSTEM_PROCESSOR that names one of the architectures ARCH.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/tables.cmake)
set(UDPRECV_TARGETS_TABLE ${CMAKE_CURRENT_LIST_DIR}/targets.txt)

function(udprecv_targets var)
	udprecv_table(arches ${UDPRECV_TARGETS_TABLE} arch)
	set(${var} "${arches}" PARENT_SCOPE)
endfunction()

function(udprecv_target_field var arch column)
	udprecv_table_field(value ${UDPRECV_TARGETS_TABLE} arch "${arch}" ${column})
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
