# The shell helpers of the shell tests and of CI's steps, which source it:
# . "$(dirname "$0")/lib.sh" (a step: . tests/lib.sh, from the top).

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

# The start of a CI step, a bash script run from the top: it stops at the
# first command that fails, and says which.
step() {
	set -Eeuo pipefail
	trap 'echo "CI: failed (status $?) at $0 line $LINENO: $BASH_COMMAND" >&2' ERR
	jobs=$(nproc)
}

# built DIR...: makes each build that a step needs, where it is not there
# yet: build-test (tests/run), build-release and build-test-release (the
# host's release build and its tests, tools/release), build-assets (the
# release's downloads, tools/assets).
built() {
	for d in "$@"; do
		case $d in
		build-test) [ -f build-test/Testing/junit.xml ] || tests/run ;;
		build-release | build-test-release) [ -f build-test-release/Testing/junit.xml ] || tools/release ;;
		build-assets) [ -f build-assets/SHA256SUMS ] || tools/assets build-assets ;;
		esac
	done
}
