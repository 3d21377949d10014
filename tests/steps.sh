#!/bin/sh
# Fails unless .ci/run --list, which CI's first step runs too, fails and
# names the file where a check-* script has no row in .ci/steps.txt, or
# a row's script is missing or not executable; in a tree of this test's
# own, made of CI's files and a stand-in for each step's script.
# usage: steps.sh SOURCE-DIR
. "$(dirname "$0")/lib.sh"
src=$1
fail=0
t=$(mktemp -d) || exit 1
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/tree/tests" "$t/tree/tools" "$t/tree/.ci"
cp "$src/.ci/run" "$src/.ci/lib.sh" "$src/.ci/steps.txt" "$t/tree/.ci/"
cp "$src/tests/lib.sh" "$t/tree/tests/"
cp "$src/tools/table" "$t/tree/tools/"
for s in $("$src/tools/table" "$src/.ci/steps.txt" script); do
	mkdir -p "$t/tree/${s%/*}"
	printf '#!/bin/sh\n' >"$t/tree/$s"
	chmod +x "$t/tree/$s"
done
# list WHAT STATUS MESSAGE: .ci/run --list in the tree ends with STATUS,
# and says MESSAGE on stderr, nothing where it is empty
list() {
	status=0
	bash "$t/tree/.ci/run" --list >/dev/null 2>"$t/err" || status=$?
	check "$1: the status of .ci/run --list" "$2" "$status"
	check "$1: what .ci/run --list said" "$3" "$(cat "$t/err")"
}
list "every step in its row" 0 ""
printf '#!/bin/sh\n' >"$t/tree/tests/check-new"
chmod +x "$t/tree/tests/check-new"
list "a step with no row" 2 "CI: tests/check-new has no row in .ci/steps.txt, so no step runs it"
first=$("$src/tools/table" "$src/.ci/steps.txt" script | head -n 1)
rm "$t/tree/tests/check-new" "$t/tree/$first"
list "a row with no script" 2 "CI: .ci/steps.txt: the step's script $first is missing or not executable"
printf '#!/bin/sh\n' >"$t/tree/$first"
list "a row whose script cannot run" 2 "CI: .ci/steps.txt: the step's script $first is missing or not executable"
exit $fail
