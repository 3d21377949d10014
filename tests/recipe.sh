#!/bin/sh
# Runs the manual's background recipe as a user copies it, in a network
# namespace of its own: usage: recipe.sh MANPAGE BINARY LIBC [EMULATOR...]
# LIBC (glibc or musl) is the binary's C library, whose error texts it
# prints. With udprecv on PATH it leaves the line in out.txt with status
# 0; with udprecv not on PATH, or another program holding the port, it
# ends with a non-zero status and sends nothing. Exits 77 (skipped) where
# no namespace can be made or a tool it runs is missing.
man=$(realpath "$1") binary=$(realpath "$2") libc=$3 || exit 1
if [ -z "$RECIPE_NETNS" ]; then
	for t in mandoc col ip ss; do
		command -v $t >/dev/null || { echo "$t is not installed (Debian packages mandoc, bsdextrautils, iproute2)"; exit 77; }
	done
	for u in "unshare -n" "unshare -rn"; do
		if $u true 2>/dev/null; then
			RECIPE_NETNS=1 exec $u sh "$0" "$@"
		fi
	done
	echo "no network namespace can be made: run as root, or enable user namespaces"
	exit 77
fi
shift 3
ip link set lo up || exit 1
dir=$(mktemp -d) || exit 1
trap 'kill "$holder" 2>/dev/null; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
# udprecv, on its own or through the emulator
mkdir bin
if [ $# -gt 0 ]; then
	emulator=$(command -v "$1") || { echo "no emulator $1"; exit 1; }
	shift
	printf '#!/bin/sh\nexec "%s" %s "%s" "$@"\n' "$emulator" "$*" "$binary" >bin/udprecv
	chmod +x bin/udprecv
else
	ln -s "$binary" bin/udprecv
fi
bin=$PWD/bin
case $libc in
musl) inuse="Address in use" ;;
*) inuse="Address already in use" ;;
esac
mandoc -Tascii "$man" | col -b | awk '/^[[:space:]]*udprecv >out.txt/, /^[[:space:]]*wait "\$pid"$/' >recipe
grep -q 'wait "$pid"' recipe || { echo "no recipe in $man"; exit 1; }
# what the recipe runs, and no udprecv
mkdir tools
for t in bash ss grep sleep; do ln -s "$(command -v $t)" tools/$t; done
timeout=$(command -v timeout)
fail=0
check() { # what, expected, actual
	if [ "$2" != "$3" ]; then
		printf '%s: expected %s, got %s\n' "$1" "$2" "$3"
		fail=1
	fi
}
# recipe PATH: runs it, at most 10 s; sets status and err
recipe() {
	rm -f out.txt
	err=$(PATH=$1 "$timeout" 10 bash recipe 2>&1)
	status=$?
}

recipe "$bin:$PWD/tools"
check "on PATH: status" 0 "$status"
check "on PATH: out.txt" "Server : hello" "$(cat out.txt)"
recipe "$PWD/tools"
check "not on PATH: status" 127 "$status"

# Another program holds the port; whatever is sent to it shows in its output.
"$bin/udprecv" >holder.out &
holder=$!
n=0
until ss -Hlunp 'sport = :9000' | grep -q "pid=$holder,"; do
	n=$((n + 1))
	[ $n -lt 1000 ] && kill -0 $holder 2>/dev/null || { echo "the holder did not bind"; exit 1; }
	sleep 0.01
done

recipe "$PWD/tools"
check "not on PATH, port held: status" 127 "$status"
recipe "$bin:$PWD/tools"
check "port held: status" 1 "$status"
check "port held: stderr" "bind failed: $inuse" "$err"
kill -0 $holder 2>/dev/null
check "the holder still waits" 0 $?
check "the holder received" "" "$(cat holder.out)"
exit $fail
