#!/bin/sh
# Fails unless the two readers of the project's tables, tools/table in the
# shell and cmake/tables.cmake in CMake, read the same rows from the same
# table: a table of this test's own, padded with blanks and tabs and with
# comments of both kinds, each of the project's tables, and the rows of
# named columns; and unless both refuse a row of the wrong length and a
# column that is not there, naming the file and the line.
# usage: tables.sh SOURCE-DIR
. "$(dirname "$0")/lib.sh"
src=$1
fail=0
t=$(mktemp -d) || exit 1
trap 'rm -rf "$t"' EXIT
tab=$(printf '\t')
cat >"$t/padded" <<EOF2
# a comment
   # an indented comment

 key  | one word${tab}| two words |last
${tab}
 a    |  -        | b c       | d${tab}
|x||
  e${tab}|${tab}f | g  h      |
EOF2
printf 'a|b\nc|d|e\n' >"$t/long"
# read FILE COLUMN...: both readers' rows, or their status and what they
# said on stderr
read_sh() {
	"$src/tools/table" "$@" >"$t/out.sh" 2>"$t/err.sh" && cat "$t/out.sh" || echo "status $? $(cat "$t/err.sh")"
}
read_cmake() {
	f=$1
	shift
	cmake -DTABLE="$f" "-DCOLUMNS=$(printf '%s;' "$@")" -DOUT="$t/out.cmake" -P "$src/cmake/tables.cmake" \
		>"$t/err.cmake" 2>&1 && cat "$t/out.cmake" ||
		echo "status 1 $(tr -s ' \n' '  ' <"$t/err.cmake" | grep -oE "$f(:[0-9]+: a row of [0-9]+ fields under a header of [0-9]+| has no column [a-z]+)")"
}
check "the padded table, all columns" "key|one word|two words|last
a|-|b c|d
|x||
e|f|g  h|" "$(read_sh "$t/padded")"
check "the padded table, by CMake" "$(read_sh "$t/padded")" "$(read_cmake "$t/padded")"
check "two columns of the padded table" "d|a
|
|e" "$(read_sh "$t/padded" last key)"
check "two columns of the padded table, by CMake" "$(read_sh "$t/padded" last key)" "$(read_cmake "$t/padded" last key)"
for f in cmake/targets.txt packaging/downloads.txt packaging/licences.txt .ci/steps.txt .ci/builds.txt; do
	check "$f by CMake" "$(read_sh "$src/$f")" "$(read_cmake "$src/$f")"
done
check "a row of three fields under two" "status 1 tools/table: $t/long:2: a row of 3 fields under a header of 2" \
	"$(read_sh "$t/long")"
check "a row of three fields under two, by CMake" "status 1 $t/long:2: a row of 3 fields under a header of 2" \
	"$(read_cmake "$t/long")"
check "a column that is not there" "status 2 tools/table: $t/padded has no column none" "$(read_sh "$t/padded" none)"
check "a column that is not there, by CMake" "status 1 $t/padded has no column none" "$(read_cmake "$t/padded" none)"
exit $fail
