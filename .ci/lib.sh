# The helpers of CI's steps, which each step sources from the top:
# . .ci/lib.sh, then step. The shell tests' helpers, which the steps use
# too (same, holds, running), come from tests/lib.sh.
. tests/lib.sh

native=$(dpkg --print-architecture)

# The start of a CI step, a bash script run from the top: it stops at the
# first command that fails, and says which; at its end it removes what
# the step put in the array scratch (scratch+=("$dir")), and says how long
# it took.
step() {
	set -Eeuo pipefail
	trap 'echo "CI: failed (status $?) at $0 line $LINENO: $BASH_COMMAND" >&2' ERR
	scratch=()
	trap 'rm -rf -- ${scratch[@]+"${scratch[@]}"}; echo "CI: $0 took $SECONDS s"' EXIT
	jobs=$(nproc)
}

# built DIR...: makes each build that a step needs, where it is not there
# yet: build-test (tests/run), build-release and build-test-release (the
# host's release build and its tests, packaging/release), build-key (CI's
# throwaway minisign key pair, sec and pub, made with no password),
# build-assets (the release's downloads, packaging/assets, signed with
# build-key's key as a test key).
built() {
	for d in "$@"; do
		case $d in
		build-test) [ -f build-test/Testing/junit.xml ] || tests/run ;;
		build-release | build-test-release) [ -f build-test-release/Testing/junit.xml ] || packaging/release ;;
		build-key)
			if [ ! -f build-key/pub ]; then
				tools/need minisign
				rm -rf build-key
				mkdir build-key
				minisign -G -W -p build-key/pub -s build-key/sec >/dev/null
			fi
			;;
		build-assets)
			built build-key
			[ -f build-assets/SHA256SUMS.minisig ] ||
				UDPRECV_SIGN_TEST=1 UDPRECV_SIGN_KEY=build-key/sec UDPRECV_SIGN_PUB=build-key/pub packaging/assets build-assets
			;;
		esac
	done
}

# expected NAME: the tests' own value of UDPRECV_TEST_PORT, _LABEL or
# _LIMIT, from netns/CMakeLists.txt, where the tests keep them
expected() {
	sed -n "s/^set($1 \(.*\) CACHE INTERNAL .*/\1/p" netns/CMakeLists.txt | sed 's/^"\(.*\)"$/\1/'
}

# rows TABLE FUNCTION: calls FUNCTION once for each row of TABLE, one of
# CI's tables of rows under a header row that names the columns, with
# each field in the variable that its column names. tools/table reads
# the table; "-" is an empty field.
table_reader=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/table
rows() {
	local line i text header=() fields=()
	text=$("$table_reader" "$1") || return 1
	while IFS= read -r line <&4; do
		IFS='|' read -r -a fields <<<"$line|"
		for i in "${!fields[@]}"; do
			[ "${fields[i]}" = - ] && fields[i]=
		done
		if [ ${#header[@]} = 0 ]; then
			header=("${fields[@]}")
			continue
		fi
		for i in "${!header[@]}"; do printf -v "${header[i]}" '%s' "${fields[i]}"; done
		"$2"
	done 4<<<"$text"
}

# The skips that a build may have, where CI runs as root with namespaces:
# what qemu-user cannot run, each reason saying so; and in the release
# build, whose C library is musl, the locale case, whose reason says that
# the C library has no translations.
locale_skip=Udprecv.KeepsItsMessagesInTheCLocale
qemu_skips="Udprecv.AsPid1IgnoresSigtermAndSigint Udprecv.WritesTheLineInOneWriteOnATerminal Udprecv.LosesWhatCameBeforeItsBind Udprecv.ArmsNoTimerOfItsOwn Udprecv.BindsOnceAndFailsAtOnceOnAHeldPort Udprecv.FailsWithNoDescriptorLeft Udprecv.DiesBeforeMainWithTooLittleToStart Udprecv.OnlyTheLoaderReadsTheEnvironment Udprecv.KeepsTheStandardDescriptorsUnderAtSecure Udprecv.WaitsWithItsMemoryProtected Udprecv.EndsWhenItsRelroCannotBeProtected recipe"
allowed() { # how, ARCH
	case $1 in
	cross) echo "Udprecv.ReportsFailedSystemCalls $qemu_skips" ;;
	release) echo "$locale_skip" && { [ "$2" = "$native" ] || echo "$qemu_skips"; } ;;
	esac
}
judged=
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then judged=1; fi
# skips JUNIT ALLOWED...: fails on a skip that is not allowed, or whose
# reason is not the one allowed
skips() {
	if [ -z "$judged" ]; then
		echo "CI: not root with namespaces: the skips of $1 are listed, not judged"
		return 0
	fi
	junit=$1
	shift
	tests/skipped "$junit" | while IFS= read -r l; do
		name=${l#skipped: } name=${name%%: *}
		case " $* " in
		*" $name "*)
			if [ "$name" = "$locale_skip" ]; then
				holds "the reason for skipping $name" 'has no translations of its messages' "$l"
			else
				holds "the reason for skipping $name" 'qemu' "$l"
			fi
			;;
		*) echo "CI: a test skipped that must run here: $l" >&2; exit 1 ;;
		esac
	done
}

# check_build DIR WHAT: what else is checked on a build, as the table of
# builds names it (and static-pie, which the assets step checks)
check_build() {
	case $2 in
	valgrind) # the receiver's cases
		UDPRECV_WRAP="valgrind -q --error-exitcode=99 --leak-check=full" \
			ctest --test-dir "$1" -R '^Udprecv\.' --output-on-failure -j "$jobs"
		;;
	one-stack-protector) # the user's is the only one on the compiler's command line
		same "the stack protectors of $1" -fstack-protector-all \
			"$(readelf -p .GCC.command.line "$1/udprecv" | grep -oE -- '-fstack-protector[a-z-]*' | paste -sd ' ')"
		;;
	deb) # for the target's architecture, on libc6 of no other, clean to lintian
		rm -f "$1"/udprecv_*.deb
		(cd "$1" && cpack -G DEB >/dev/null)
		same "the architecture of $1's package" "${1#build-}" "$(dpkg-deb --field "$1"/udprecv_*.deb Architecture)"
		holds "the dependency of $1's package" '^libc6 \(>= 2\.[0-9]+\)$' "$(dpkg-deb --field "$1"/udprecv_*.deb Depends)"
		lintian --fail-on error "$1"/udprecv_*.deb
		;;
	static-pie) # with no loader, under 100 KB
		holds "$1/udprecv is a static PIE" 'static-pie linked' "$(file "$1/udprecv")"
		same "the loader of $1/udprecv" "" "$(readelf -lW "$1/udprecv" | grep INTERP || true)"
		size=$(stat -c %s "$1/udprecv")
		[ "$size" -lt 102400 ] || { echo "CI: $1/udprecv is $size bytes, not under 100 KB" >&2; return 1; }
		;;
	mach-o) # built with no warning; its hardening checked as far as it goes
		same "warnings building $1" "" "$(grep -i 'warning' "$1/build.txt" || true)"
		holds "$1/udprecv is Mach-O" "Mach-O 64-bit ${1#build-macos-} executable" "$(file "$1/udprecv")"
		status=0
		sh tests/hardening.sh "$1/udprecv" Darwin || status=$?
		same "the hardening test's status on $1 (77: checked as far as Mach-O goes)" 77 "$status"
		;;
	*)
		echo "CI: no check $2 of a build" >&2
		return 1
		;;
	esac
}
