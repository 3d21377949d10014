#!/bin/sh
# Runs the manual's background script as a user copies it, in a network
# namespace of its own: recipe.sh MANPAGE BINARY [EMULATOR...]
# UDPRECV_TEST_PORT and UDPRECV_TEST_LABEL in the environment give the
# port and the label that the tests expect. EMULATOR is the command, one
# word an argument, that runs BINARY; the environment's UDPRECV_BINARY
# replaces BINARY.
# The script must leave the line in out.txt and end with status 0 when
# udprecv is on PATH, also for a privileged copy that root made and a
# normal user runs. It must end with another status, and send nothing,
# when udprecv is not on PATH, when another program holds the port, and
# when udprecv never binds.
# Where no namespace can be made, the build's own serves when lo is its
# only interface, under the lock UDPRECV_PORT_LOCK that the receiver's
# cases take too. The test exits 77 (skipped) where no namespace can
# serve or a tool that it runs is missing, and where the privileged
# copies could not be run, once all else has passed.
. "$(dirname "$0")/lib.sh"
man=$(realpath "$1") binary=$(realpath "${UDPRECV_BINARY:-$2}") || exit 1
# the port where the tests expect udprecv, which CTest gives
port=${UDPRECV_TEST_PORT:?the port that the tests expect udprecv on}
label=${UDPRECV_TEST_LABEL:?the label that the tests expect before the text}
if [ -z "$RECIPE_NETNS" ]; then
	for t in mandoc col ip ss flock; do
		command -v $t >/dev/null || { echo "$t is not installed (Debian packages mandoc, bsdextrautils, iproute2, util-linux)"; skip; }
	done
	for u in "unshare -n" "unshare -rn"; do
		if $u true 2>/dev/null; then
			RECIPE_NETNS=own exec $u sh "$0" "$@"
		fi
	done
	if [ -n "$UDPRECV_PORT_LOCK" ]; then
		RECIPE_NETNS=shared exec flock -w 100 "$UDPRECV_PORT_LOCK" sh "$0" "$@"
	fi
	echo "no network namespace can be made: run as root, or enable user namespaces"
	skip
fi
shift 2
if [ "$RECIPE_NETNS" = shared ]; then
	others=$(ip -o link show | awk -F': ' '$2 != "lo" { print $2 }')
	why=
	if [ -n "$others" ]; then
		why="its network namespace has interfaces other than lo ($(echo $others))"
	elif ! ip -o link show lo | grep -q '[<,]UP[,>]'; then
		why="lo is down in its network namespace"
	fi
	if [ -n "$why" ]; then
		echo "no network namespace can be made; nor can the tests share the build's namespace: $why"
		skip
	fi
	held=$(ss -Hlun "sport = :$port")
	[ -z "$held" ] || { echo "UDP port $port is held: $held"; exit 1; }
else
	ip link set lo up || exit 1
fi
# What it makes here, nobody must read and run too, whatever the
# caller's umask (077, say).
umask 022
dir=$(mktemp -d) || exit 1
# SIGKILL: this script may have been started with SIGTERM ignored, and its
# children with it
trap 'kill -9 "$holder" 2>/dev/null; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
# udprecv, on its own or through the emulator
mkdir bin
if [ $# -gt 0 ]; then
	emulator=$(command -v "$1") || { echo "no emulator $1"; exit 1; }
	shift
	# each word quoted for sh, whatever it holds
	{
		printf '#!/bin/sh\nexec'
		for w in "$emulator" "$@" "$binary"; do
			printf " '%s'" "$(printf '%s' "$w" | sed "s/'/'\\\\''/g")"
		done
		printf ' "$@"\n'
	} >bin/udprecv
	chmod +x bin/udprecv
else
	ln -s "$binary" bin/udprecv
fi
bin=$PWD/bin
mandoc -Tascii "$man" | col -b | awk '/^[[:space:]]*if ss -Hlun/, /^[[:space:]]*wait "\$pid"$/' >recipe
grep -q 'wait "$pid"' recipe || { echo "no recipe in $man"; exit 1; }
# what the recipe runs, and no udprecv
mkdir tools
for t in bash ss grep sleep timeout; do ln -s "$(command -v $t)" tools/$t; done
timeout=$(command -v timeout)
fail=0 unchecked=
# The line that the script must leave, and what a file holds, each ended
# with a dot so that a missing or extra newline shows.
line="${label}hello
."
written() { cat "$1" && echo .; }
# recipe PATH [COMMAND...]: runs it in the current directory, with COMMAND
# in front, for at most 20 s; sets status and err
recipe() {
	path=$1
	shift
	rm -f out.txt
	err=$(PATH=$path "$@" "$timeout" 20 bash "$dir/recipe" 2>&1)
	status=$?
}

recipe "$bin:$PWD/tools"
check "on PATH: status" 0 "$status"
check "on PATH: out.txt" "$line" "$(written out.txt)"
recipe "$PWD/tools"
check "not on PATH: status" 127 "$status"
# one that never binds: the recipe's own bound ends it
mkdir stuck
printf '#!/bin/sh\nexec sleep 60\n' >stuck/udprecv
chmod +x stuck/udprecv
recipe "$PWD/stuck:$PWD/tools"
check "never bound: status" 124 "$status"

# Privileged copies, which root makes and nobody runs: ss(8) cannot name
# their process.
if [ -n "$emulator" ]; then
	unchecked="privileged copies ($emulator runs the binary itself)"
elif [ "$(id -u)" != 0 ] || [ "$(cat /proc/self/uid_map | tr -s ' ' | sed 's/^ //')" != "0 0 4294967295" ]; then
	unchecked="privileged copies (only root of the initial user namespace makes them)"
elif ! command -v setcap >/dev/null || ! command -v setpriv >/dev/null; then
	unchecked="privileged copies (setcap or setpriv is missing: Debian packages libcap2-bin, util-linux)"
elif findmnt -no OPTIONS -T "$dir" | grep -qw nosuid; then
	unchecked="privileged copies ($dir is on a nosuid mount)"
else
	chmod 755 "$dir"
	mkdir priv home
	cp "$binary" priv/setuid
	cp "$binary" priv/capable
	# the modes that nobody needs, whatever the build's umask gave them
	chmod 4755 priv/setuid
	chmod 755 priv/capable
	setcap cap_net_bind_service+p priv/capable || exit 1
	chown 65534:65534 home
	cd home || exit 1
	for copy in setuid capable; do
		mkdir "../bin-$copy"
		ln -s "$dir/priv/$copy" "../bin-$copy/udprecv"
		recipe "$dir/bin-$copy:$dir/tools" "$(command -v setpriv)" --reuid=65534 --regid=65534 --clear-groups
		check "$copy copy: status" 0 "$status"
		check "$copy copy: out.txt" "$line" "$(written out.txt)"
	done
	cd "$dir" || exit 1
fi

# Another program holds the port; whatever is sent to it shows in its output.
"$bin/udprecv" >holder.out &
holder=$!
n=0
until ss -Hlun "sport = :$port" | grep -q .; do
	n=$((n + 1))
	[ $n -lt 1000 ] && kill -0 $holder 2>/dev/null || { echo "the holder did not bind"; exit 1; }
	sleep 0.01
done

recipe "$PWD/tools"
check "not on PATH, port held: status" 1 "$status"
recipe "$bin:$PWD/tools"
check "port held: status" 1 "$status"
check "port held: stderr" "UDP port $port is in use" "$err"
kill -0 $holder 2>/dev/null
check "the holder still waits" 0 $?
check "the holder received" "" "$(cat holder.out)"
if [ "$fail" = 0 ] && [ -n "$unchecked" ]; then
	echo "unchecked: $unchecked"
	skip
fi
exit $fail
