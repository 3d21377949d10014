#!/bin/sh
# Installs udprecv from the release's binary archive for this machine, once
# the archive's sum matches SHA256SUMS and, with --key, SHA256SUMS's
# signature matches the key:
#   sh udprecv-install.sh [--prefix DIR] [--key PUBKEY-FILE] [--timeout SECONDS] FROM
#   sh udprecv-install.sh [--prefix DIR] --uninstall
# FROM is the release's base URL, https:// (or http:// with --key, whose
# signature then proves the files), fetched with curl or else wget within
# the limits that --help gives, or a directory that holds its files;
# PUBKEY-FILE is a minisign public key file. DIR defaults to ~/.local; it
# gets bin/udprecv, share/man/man1/udprecv.1 and share/udprecv/installed,
# the list of the files installed with their SHA-256, the version, the
# triplet, where they came from and the directories that it made, which
# --uninstall reads to remove them, once empty, and nothing else.
# packaging/assets writes the version, the map of machines and the names
# that each archive holds in below; the copy in the source tree has none,
# and installs nothing.
#
# It writes nowhere that a user other than the caller and root may write
# (a directory that such a user can write, with no sticky bit, could have
# what it writes there swapped): not into TMPDIR, and not into the
# prefix's directories. It replaces only regular files, following no link
# in a file's place, and takes from the archive only regular files of the
# names that the release gives them. Each file is first written into a
# directory that mktemp -d makes in its own target directory (never on
# PATH, as a directory), then renamed over its place; an install holds a
# lock on the prefix throughout, and first removes what a run that was
# killed left staged. What an install that fails or is stopped leaves, by
# its step:
#   1. checks, fetch, sums, signature, unpacking into TMPDIR, staging:
#      the old install, whole, with its list
#   2. the list, renamed into place, names each file's old sum and its
#      new one; then the binary, then the manual, renamed into place:
#      files old and new, which the list names both, so that the next
#      install completes it and --uninstall removes them
#   3. the list of the new sums alone, renamed into place: the new
#      install, whole, with its list
# SIGHUP, SIGINT and SIGTERM end it at once, a fetch too, and it removes
# what it staged; a run killed outright leaves its staging directories,
# which the next install or --uninstall into the prefix removes, and its
# directory in TMPDIR.
set -u
me=udprecv-install.sh
# what it installs, and the directories it makes, are for every user to
# read and run, whatever the caller's umask
umask 022

# Written in by packaging/assets: the release's version; a line for each
# archive: uname -m's name, what the ELF header of /bin/sh must say too
# (le or be, its byte order; soft or hard, 32-bit ARM's float ABI; - for
# nothing), and the archive's triplet; and the names of the files that
# each archive holds in its top directory.
version=
machines=
members=

# The limits of each fetch, which --help gives: the seconds to connect,
# the seconds for the whole of a file (--timeout's), and the bytes of
# SHA256SUMS and its signature, and of the archive.
connect=30 timeout=300 small=1048576 large=67108864

# Paths and messages are printed as they are, backslashes and all.
say() {
	printf '%s\n' "$me: $*"
}
fail() {
	say "$@" >&2
	exit 1
}
usage() {
	printf '%s\n' "usage: sh $me [--prefix DIR] [--key PUBKEY-FILE] [--timeout SECONDS] FROM" \
		"       sh $me [--prefix DIR] --uninstall"
}
limits() {
	printf '%s\n' "FROM: https://..., http://... with --key only, or a directory." \
		"curl fetches with --proto and --proto-redir =https (=http,https with --key)," \
		"--tlsv1.2, --connect-timeout $connect, --max-time SECONDS ($timeout unless" \
		"--timeout), and --max-filesize $small for SHA256SUMS and its signature," \
		"$large for the archive. Where there is no curl, GNU wget fetches with" \
		"--tries=1, --timeout=$connect, no redirect without --key, and the whole fetch" \
		"bounded by timeout SECONDS (where timeout(1) is missing, it is not bounded)." \
		"Either is held by ulimit -f to those sizes, where a server sends no length."
}
bad() { # the usage, after what was wrong
	say "$@" >&2
	usage >&2
	exit 2
}

prefix='' key='' from='' uninstall=''
while [ $# -gt 0 ]; do
	case $1 in
	--prefix | --key | --timeout)
		if [ $# -lt 2 ] || [ -z "$2" ]; then bad "$1 needs a value"; fi
		case $1 in
		--prefix) prefix=$2 ;;
		--key) key=$2 ;;
		*)
			case $2 in *[!0-9]* | 0*) bad "--timeout takes a whole number of seconds, not $2" ;; esac
			timeout=$2
			;;
		esac
		shift 2
		;;
	--uninstall)
		uninstall=1
		shift
		;;
	--help | -h)
		usage
		limits
		exit 0
		;;
	-*) bad "no option $1" ;;
	*)
		[ -z "$from" ] || bad "one FROM only: $from and $1"
		from=$1
		shift
		;;
	esac
done
if [ -n "$uninstall" ]; then
	[ -z "$from$key" ] || bad "--uninstall takes no FROM and no --key"
else
	[ -n "$from" ] || bad "no FROM: the release's base URL or a directory that holds its files"
fi

if [ -z "$prefix" ]; then
	[ -n "${HOME:-}" ] || fail "HOME is not set: give the prefix with --prefix DIR"
	prefix=$HOME/.local
fi
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
prefix=${prefix%/}

# The only files that this script installs, relative to the prefix, and
# its list of them: the uninstaller removes none but these, whatever the
# list says.
bin=bin/udprecv man=share/man/man1/udprecv.1 listed=share/udprecv/installed
list=$prefix/$listed

sha256() {
	if command -v sha256sum >/dev/null 2>&1; then
		sha256sum <"$1" | cut -d' ' -f1
	elif command -v shasum >/dev/null 2>&1; then
		shasum -a 256 <"$1" | cut -d' ' -f1
	else
		fail "neither sha256sum nor shasum is installed: no sum can be checked"
	fi
}

uid=$(id -u) || fail "id -u failed"
user=$(id -un 2>/dev/null) || user=$uid
# member GID: a user of group GID other than the caller and root, if any
member() {
	{
		getent group "$1" 2>/dev/null || awk -F: -v g="$1" '$3 == g' /etc/group
		getent passwd 2>/dev/null || cat /etc/passwd
	} | awk -F: -v g="$1" -v me="$user" '
		NF == 4 {
			n = split($4, m, ",")
			for (i = 1; i <= n; i++) if (m[i] != "root" && m[i] != me) { print m[i]; exit }
			next
		}
		NF >= 7 && $4 == g && $1 != "root" && $1 != me { print $1; exit }'
}
# private DIR WHAT: fails unless no user but the caller and root may write
# DIR (or, where it is not there yet, the directory that would hold it)
# nor any directory above it, as they are, links resolved: another could
# rename what this script makes there. A sticky bit keeps others' hands
# off what the caller makes.
private() {
	what=$2 d=$1
	while [ ! -e "$d" ] && [ ! -h "$d" ]; do
		d=${d%/*}
		d=${d:-/}
	done
	d=$(cd -P -- "$d" 2>/dev/null && pwd -P) || fail "cannot reach $d, $what"
	while :; do
		# shellcheck disable=SC2046 # the mode and two numbers, no blank in any
		set -- $(stat -c '%A %u %g' "$d")
		mode=$1 owner=$2 group=$3 why=''
		if [ "$owner" != 0 ] && [ "$owner" != "$uid" ]; then
			why="user $owner owns it"
		else
			case $mode in
			?????????[tT]*) ;;
			????????w*) why="every user may write it, and it has no sticky bit" ;;
			?????w????+*) why="an access list may let other users write it, and it has no sticky bit" ;;
			?????w*)
				o=$(member "$group")
				[ -z "$o" ] || why="its group $group may write it, $o is in that group, and it has no sticky bit"
				;;
			esac
		fi
		if [ -n "$why" ]; then
			fail "$d, $what, is not safe to write into: $why, so that another user could swap what $me puts there; as ssh's StrictModes, it writes only where no user but $user and root may"
		fi
		[ "$d" != / ] || break
		d=${d%/*}
		d=${d:-/}
	done
}
# The places of its files: each a regular file or nothing, never followed,
# in directories that are the caller's and root's alone.
places() {
	for p in "$bin" "$man" "$listed"; do
		f=$prefix/$p
		if [ -h "$f" ]; then
			fail "$f is a symbolic link: $me follows no link in the place of a file it installs; remove it, and run $me again"
		elif [ -d "$f" ]; then
			fail "$f is a directory: $me installs a file there; remove it, and run $me again"
		elif [ -e "$f" ] && [ ! -f "$f" ]; then
			fail "$f is not a regular file: $me replaces nothing else; remove it, and run $me again"
		fi
		private "${f%/*}" "the directory of $f"
	done
}

# A command that the shell waits for holds its traps until it ends: the
# slow ones run in the background, so that a signal ends this script at
# once, and them with it.
child=''
bg() {
	"$@" &
	child=$!
	# a signal to the whole group ends the command too, and the shell would
	# say so ("Terminated") as it reaps it
	wait "$child" 2>/dev/null
	s=$?
	child=''
	return $s
}
stop() { # SIGNAL NUMBER
	trap '' HUP INT TERM
	if [ -n "$child" ]; then
		kill "$child" 2>/dev/null
		wait "$child" 2>/dev/null
	fi
	say "stopped by SIG$1" >&2
	exit $((128 + $2))
}
tmp='' stages='' lockname=''
cleanup() {
	[ -z "$tmp" ] || rm -rf "$tmp"
	# the staging directories, relative to the prefix: no blank in their names
	for s in $stages; do rm -rf "${prefix:?}/$s"; done
	[ -z "$lockname" ] || rm -f "$lockname"
}
trap cleanup EXIT
trap 'stop HUP 1' HUP
trap 'stop INT 2' INT
trap 'stop TERM 15' TERM

# lock: holds the prefix for this run alone, with flock(1) where there is
# one, which the kernel lets go when its holder dies; else with a link
# that names its holder's PID, which a run breaks once that process is
# gone.
lock() {
	if command -v flock >/dev/null 2>&1; then
		exec 9<"$prefix" || fail "cannot open $prefix to lock it"
		flock -n 9 || fail "another install or uninstall into $prefix holds its lock: run $me again once it is done"
		return
	fi
	while ! ln -s "$$" "$prefix/.udprecv-install.lock" 2>/dev/null; do
		holder=$(readlink "$prefix/.udprecv-install.lock") || fail "cannot read the lock $prefix/.udprecv-install.lock"
		case $holder in '' | *[!0-9]*) fail "$prefix/.udprecv-install.lock is not a lock of $me: remove it, and run $me again" ;; esac
		[ ! -d "/proc/$holder" ] ||
			fail "another install or uninstall into $prefix, PID $holder, holds its lock $prefix/.udprecv-install.lock: run $me again once it is done"
		say "breaking the lock $prefix/.udprecv-install.lock of PID $holder, which is gone" >&2
		rm -f "$prefix/.udprecv-install.lock"
	done
	lockname=$prefix/.udprecv-install.lock
}
# unstage: removes, under the lock, what a run that was killed staged
unstage() {
	for d in "$prefix/${bin%/*}" "$prefix/${man%/*}" "$prefix/${listed%/*}"; do
		for s in "$d"/.udprecv-install.??????; do
			if [ -d "$s" ] && [ ! -h "$s" ]; then
				rm -rf "$s" || fail "cannot remove $s"
				say "removed $s, which a run that was stopped staged"
			fi
		done
	done
}

if [ -n "$uninstall" ]; then
	places
	[ -f "$list" ] || fail "$list does not exist: nothing was installed into $prefix by $me"
	lock
	places
	unstage
	left=0
	# While an install is under way, the list names a file's old sum and
	# its new one: either is the installer's.
	for p in "$bin" "$man"; do
		f=$prefix/$p
		sums=$(awk -v p="$p" '$2 == p { printf " %s ", $1 }' "$list")
		[ -n "$sums" ] || continue
		if [ ! -e "$f" ]; then
			say "$f is gone already"
			continue
		fi
		case $sums in
		*" $(sha256 "$f") "*)
			rm -f "$f" || fail "cannot remove $f"
			say "removed $f"
			;;
		*)
			# another install replaced it since: that file is not ours
			say "$f is no longer the file that $me installed: left alone" >&2
			left=1
			;;
		esac
	done
	odd=$(awk -v b="$bin" -v m="$man" 'NF && $1 !~ /^#/ && $2 != b && $2 != m { print $2 }' "$list")
	if [ -n "$odd" ]; then
		printf '%s\n' "$odd" | while IFS= read -r p; do
			say "$list names $p, which $me never installs: left alone" >&2
		done
		left=1
	fi
	made=$(awk '$1 == "#" && $2 == "made" { print $3 }' "$list")
	rm -f "$list" || fail "cannot remove $list"
	[ -z "$lockname" ] || rm -f "$lockname"
	lockname=''
	# the directories that it made, deepest first, where they are empty
	for d in "${listed%/*}" "${man%/*}" share/man share "${bin%/*}" .; do
		printf '%s\n' "$made" | grep -qxF "$d" || continue
		dir=$prefix/$d
		[ "$d" != . ] || dir=$prefix
		if rmdir "$dir" 2>/dev/null; then say "removed the directory $dir"; fi
	done
	exit $left
fi

if [ -z "$version" ] || [ -z "$machines" ] || [ -z "$members" ]; then
	fail "this copy names no release: use the udprecv-install.sh of a release, into which packaging/assets writes the version and the archives"
fi

# The machine: uname -m, and where that name stands for more than one
# architecture, the byte order and the float ABI of /bin/sh.
machine=$(uname -m) || fail "uname -m failed"
header() { # the bytes of /bin/sh's ELF header from offset $1, $2 of them, in hex
	od -An -v -t x1 -j "$1" -N "$2" /bin/sh 2>/dev/null | tr -d ' \n'
}
order='' float=''
elf_order() {
	case $(header 5 1) in
	01) order=le ;;
	02) order=be ;;
	*) order=unknown ;;
	esac
}
elf_float() {
	# EF_ARM_ABI_FLOAT_HARD, 0x400 in e_flags, of a 32-bit ARM ELF
	elf_order
	if [ "$order" = le ]; then
		e_machine=$(header 18 2 | sed 's/\(..\)\(..\)/\2\1/')
		flags=$(header 36 4 | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')
	else
		e_machine=$(header 18 2)
		flags=$(header 36 4)
	fi
	if [ "$(header 4 1)" != 01 ] || [ "$e_machine" != 0028 ] || [ ${#flags} != 8 ]; then
		float=unknown
	elif [ $((0x$flags & 0x400)) != 0 ]; then
		float=hard
	else
		float=soft
	fi
}
triplet=
while read -r name elf t; do
	[ "$name" = "$machine" ] || continue
	case $elf in
	-) ;;
	le | be)
		[ -n "$order" ] || elf_order
		[ "$order" = "$elf" ] || continue
		;;
	soft | hard)
		[ -n "$float" ] || elf_float
		[ "$float" = "$elf" ] || continue
		;;
	*) continue ;;
	esac
	triplet=$t
	break
done <<EOF
$machines
EOF
if [ -z "$triplet" ]; then
	what=$machine
	[ -z "$order" ] || what="$what, $order"
	[ -z "$float" ] || what="$what, $float float"
	fail "udprecv $version has no archive for this machine ($what); build it from the source release, udprecv-$version.tar.gz"
fi
archive=udprecv-$version-$triplet.tar.gz

if [ -n "$key" ]; then
	[ -r "$key" ] || fail "cannot read the key $key"
	command -v minisign >/dev/null 2>&1 ||
		fail "minisign is not installed, and --key needs it to check the signature: install minisign, or leave out --key to install without the signature checked"
fi

# Everything fetched stays in a directory of its own, removed on every
# way out, until it is checked; and nothing moves while a place is not
# the caller's to write.
private "${TMPDIR:-/tmp}" "TMPDIR"
places
origin=$from
tmp=$(mktemp -d "${TMPDIR:-/tmp}/udprecv-install.XXXXXX") || fail "cannot make a temporary directory"

# limited BYTES COMMAND...: COMMAND, which can write no file larger than
# BYTES (ulimit -f counts blocks of 512 bytes; bash's of 1024)
limited() {
	ulimit -f $((($1 + 511) / 512)) || exit 1
	shift
	exec "$@"
}
case $from in
https://* | http://*)
	from=${from%/}
	proto='=https' redirect=--max-redirect=0
	case $from in http:*)
		[ -n "$key" ] ||
			fail "$from is plain HTTP, which anyone on the way may change, and without --key nothing proves the files: give --key PUBKEY-FILE, whose signature proves them, or an https:// address"
		proto='=http,https' redirect=
		;;
	esac
	[ -z "$key" ] || redirect=
	if command -v curl >/dev/null 2>&1; then
		fetch() { # NAME BYTES
			bg limited "$2" curl -fsSL --proto "$proto" --proto-redir "$proto" --tlsv1.2 --connect-timeout "$connect" \
				--max-time "$timeout" --max-filesize "$2" -o "$tmp/$1" "$from/$1" || fail "cannot fetch $from/$1 (curl failed)"
		}
	elif command -v wget >/dev/null 2>&1; then
		bound=''
		! command -v timeout >/dev/null 2>&1 || bound="timeout $timeout"
		fetch() { # NAME BYTES
			# shellcheck disable=SC2086 # bound and redirect are words, or none
			bg limited "$2" $bound wget -q --tries=1 --timeout="$connect" $redirect -O "$tmp/$1" "$from/$1" ||
				fail "cannot fetch $from/$1 (wget failed)"
		}
	else
		fail "neither curl nor wget is installed: give a directory that holds the release's files instead of $from"
	fi
	;;
*://*) fail "$from: $me fetches https:// only, or http:// with --key" ;;
*)
	[ -d "$from" ] || fail "$from is neither a URL nor a directory"
	origin=$(cd "$from" && pwd) || fail "cannot reach $from"
	fetch() {
		[ -f "$from/$1" ] || fail "$from holds no $1"
		bg cp "$from/$1" "$tmp/$1" || fail "cannot copy $from/$1"
	}
	;;
esac

fetch SHA256SUMS "$small"
if [ -n "$key" ]; then
	fetch SHA256SUMS.minisig "$small"
	if ! out=$(minisign -Vm "$tmp/SHA256SUMS" -p "$key" 2>&1); then
		fail "the signature of SHA256SUMS does not match the key $key, so nothing is installed: $out"
	fi
	say "SHA256SUMS is signed by the key $key ($(printf '%s\n' "$out" | sed -n 's/^Trusted comment: //p'))"
else
	say "the signature of SHA256SUMS was not checked: give --key PUBKEY-FILE to check it"
fi
want=$(awk -v f="$archive" '$2 == f || $2 == "*" f { print $1; exit }' "$tmp/SHA256SUMS")
[ -n "$want" ] || fail "SHA256SUMS lists no $archive"
fetch "$archive" "$large"
got=$(sha256 "$tmp/$archive")
[ "$got" = "$want" ] ||
	fail "$archive's SHA-256 is $got, and SHA256SUMS says $want: a download that is not the release's, so nothing is installed"
say "$archive matches SHA256SUMS"

# The archive must hold its top directory and the release's names in it,
# each once, and nothing else; of them, only the binary and the manual
# are unpacked, and each must be a regular file with no other name.
top=udprecv-$version-$triplet
bg tar -tzf "$tmp/$archive" >"$tmp/names" || fail "cannot list $archive"
{
	printf '%s/\n' "$top"
	for m in $members; do printf '%s\n' "$top/$m"; done
} >"$tmp/release"
odd=$(awk 'NR == FNR { want[$0] = 1; next }
	!($0 in want) { print "holds " $0 ", which is not the release\047s"; bad = 1; exit }
	seen[$0]++ { print "holds " $0 " twice"; bad = 1; exit }
	END { if (!bad) for (n in want) if (!(n in seen)) { print "holds no " n; exit } }' "$tmp/release" "$tmp/names")
[ -z "$odd" ] || fail "$archive $odd, so nothing is installed"
mkdir "$tmp/x" || fail "cannot make $tmp/x"
bg tar -xzf "$tmp/$archive" -C "$tmp/x" "$top/udprecv" "$top/udprecv.1" || fail "cannot unpack $archive"
for f in udprecv udprecv.1; do
	if [ -h "$tmp/x/$top/$f" ] || [ ! -f "$tmp/x/$top/$f" ] || [ -n "$(find "$tmp/x/$top/$f" ! -links 1)" ]; then
		fail "$archive's $top/$f is not a regular file, or has another name in the archive, so nothing is installed"
	fi
done

# Under the lock, the places checked again, and what a run that was killed
# staged removed.
# the directories that it makes, which --uninstall removes once empty
made=''
[ -e "$prefix" ] || made=.
mkdir -p "$prefix" || fail "cannot make $prefix"
lock
places
unstage
for d in "${bin%/*}" share share/man "${man%/*}" "${listed%/*}"; do
	[ -e "$prefix/$d" ] || made="$made $d"
done
for p in "$bin" "$man" "$listed"; do
	mkdir -p "$prefix/${p%/*}" || fail "cannot make $prefix/${p%/*}"
done
# stage PATH SOURCE MODE: SOURCE, staged for PATH in a directory of its own
# beside PATH; prints where
stage() {
	s=$(mktemp -d "$prefix/${1%/*}/.udprecv-install.XXXXXX") || fail "cannot write $prefix/$1"
	stages="$stages ${s#"$prefix"/}"
	if ! cp "$2" "$s/${1##*/}" || ! chmod "$3" "$s/${1##*/}"; then
		fail "cannot write $prefix/$1"
	fi
	staged=$s/${1##*/}
}
# The list while the files are renamed names each one's old sum, where the
# old list names one, beside its new sum; the list that follows, the new
# alone.
# Each list names, before the sums, the version, the triplet, where the
# files came from (on one line) and the directories that this install
# made, or an earlier one whose list names them.
{
	printf '# version %s\n# triplet %s\n# from %s\n' "$version" "$triplet" "$(printf '%s' "$origin" | tr '\n' ' ')"
	{
		for d in $made; do printf '# made %s\n' "$d"; done
		if [ -f "$list" ]; then awk '$1 == "#" && $2 == "made"' "$list"; fi
	} | awk '!seen[$0]++'
} >"$tmp/head"
sums=$(printf '%s  %s\n' "$(sha256 "$tmp/x/$top/udprecv")" "$bin" "$(sha256 "$tmp/x/$top/udprecv.1")" "$man")
{
	cat "$tmp/head"
	printf '%s\n' "$sums"
} >"$tmp/installed"
{
	cat "$tmp/installed"
	if [ -f "$list" ]; then awk -v b="$bin" -v m="$man" '$2 == b || $2 == m' "$list"; fi
} | awk '!seen[$0]++' >"$tmp/during"
stage "$listed" "$tmp/during" 644
during=$staged
stage "$listed" "$tmp/installed" 644
after=$staged
stage "$bin" "$tmp/x/$top/udprecv" 755
binary=$staged
stage "$man" "$tmp/x/$top/udprecv.1" 644
manual=$staged

for p in "$bin" "$man"; do
	[ ! -e "$prefix/$p" ] || say "replacing $prefix/$p"
done
mv -f "$during" "$list" || fail "cannot write $list: nothing is replaced"
then="the files old and new, which $list names both, stand: run $me again to complete the install, or --uninstall to remove it"
mv -f "$binary" "$prefix/$bin" || fail "cannot write $prefix/$bin: $then"
mv -f "$manual" "$prefix/$man" || fail "cannot write $prefix/$man: $then"
mv -f "$after" "$list" || fail "cannot write $list: $then"
say "installed udprecv $version ($triplet) as $prefix/$bin, its manual as $prefix/$man"
# the prefix as the shell takes it back, quoted where it needs to be
case $prefix in
*[!A-Za-z0-9/._+-]*) said="'$(printf '%s' "$prefix" | sed "s/'/'\\\\''/g")'" ;;
*) said=$prefix ;;
esac
say "$list lists them, for sh $me --prefix $said --uninstall"
case ":${PATH:-}:" in
*":$prefix/bin:"* | *":$prefix/bin/:"*) ;;
*) say "$prefix/bin is not on your PATH: add it, or run $prefix/$bin" ;;
esac
