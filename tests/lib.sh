# The shell helpers of the shell tests and of tests/mutate, which source
# it: . "$(dirname "$0")/lib.sh". CI's own helpers, .ci/lib.sh, source it
# too.

# Ends the test as skipped (77, which CTest reads so), once it has said
# why; with UDPRECV_SKIPS=fail in the environment, as failed instead.
skip() {
	if [ "${UDPRECV_SKIPS:-}" = fail ]; then
		echo "UDPRECV_SKIPS=fail: a skip fails the test"
		exit 1
	fi
	exit 77
}

# same WHAT EXPECTED ACTUAL: true where the two are equal; otherwise says
# what was expected and what came, and is false.
same() {
	[ "$2" = "$3" ] && return 0
	printf '%s: expected\n  %s\ngot\n  %s\n' "$1" "${2:-nothing}" "${3:-nothing}" >&2
	return 1
}

# holds WHAT PATTERN TEXT: true where a line of TEXT matches the extended
# regular expression PATTERN; otherwise says so, and is false.
holds() {
	printf '%s\n' "$3" | grep -qE -e "$2" && return 0
	printf '%s: no line matches %s in\n%s\n' "$1" "$2" "$3" >&2
	return 1
}

# check WHAT EXPECTED ACTUAL: same, and a test's fail=1 where they differ.
check() {
	same "$@" || fail=1
}

# ok COMMAND...: runs it, and sets fail=1 where it fails.
ok() {
	"$@" || { echo "FAIL: $*" >&2; fail=1; }
}

# running PATH: the PIDs of the processes that run the program at PATH.
running() {
	for p in /proc/[0-9]*; do
		[ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"
	done
	return 0
}
