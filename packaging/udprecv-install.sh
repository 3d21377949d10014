#!/bin/sh
# Installs udprecv from the release's binary archive for this machine, once
# the archive's sum matches SHA256SUMS and, with --key, SHA256SUMS's
# signature matches the key:
#   sh udprecv-install.sh [--prefix DIR] [--key PUBKEY-FILE] FROM
#   sh udprecv-install.sh [--prefix DIR] --uninstall
# FROM is the release's base URL (fetched with curl, or else wget) or a
# directory that holds its files; PUBKEY-FILE is a minisign public key file.
# DIR defaults to ~/.local; it gets bin/udprecv, share/man/man1/udprecv.1
# and share/udprecv/installed, the list of the files installed with their
# SHA-256, which --uninstall reads to remove them and nothing else.
# packaging/assets writes the version and the map of machines in below;
# the copy in the source tree has neither, and installs nothing.
set -u
me=udprecv-install.sh
# what it installs, and the directories it makes, are for every user to
# read and run, whatever the caller's umask
umask 022

# Written in by packaging/assets: the release's version, and a line for
# each archive: uname -m's name, what the ELF header of /bin/sh must say
# too (le or be, its byte order; soft or hard, 32-bit ARM's float ABI; -
# for nothing), and the archive's triplet.
version=
machines=

fail() {
	echo "$me: $*" >&2
	exit 1
}
usage() {
	echo "usage: sh $me [--prefix DIR] [--key PUBKEY-FILE] FROM"
	echo "       sh $me [--prefix DIR] --uninstall"
}
bad() { # the usage, after what was wrong
	echo "$me: $*" >&2
	usage >&2
	exit 2
}

prefix='' key='' from='' uninstall=''
while [ $# -gt 0 ]; do
	case $1 in
	--prefix | --key)
		if [ $# -lt 2 ] || [ -z "$2" ]; then bad "$1 needs a value"; fi
		if [ "$1" = --prefix ]; then prefix=$2; else key=$2; fi
		shift 2
		;;
	--uninstall)
		uninstall=1
		shift
		;;
	--help | -h)
		usage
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
list=$prefix/share/udprecv/installed

# The only files that this script installs, relative to the prefix: the
# uninstaller removes none but these, whatever the list says.
bin=bin/udprecv man=share/man/man1/udprecv.1

sha256() {
	if command -v sha256sum >/dev/null 2>&1; then
		sha256sum <"$1" | cut -d' ' -f1
	elif command -v shasum >/dev/null 2>&1; then
		shasum -a 256 <"$1" | cut -d' ' -f1
	else
		fail "neither sha256sum nor shasum is installed: no sum can be checked"
	fi
}

if [ -n "$uninstall" ]; then
	[ -f "$list" ] || fail "$list does not exist: nothing was installed into $prefix by $me"
	left=0
	while read -r sum path; do
		case $path in
		"$bin" | "$man") ;;
		*)
			echo "$me: $list names $path, which $me never installs: left alone" >&2
			left=1
			continue
			;;
		esac
		f=$prefix/$path
		if [ ! -e "$f" ]; then
			echo "$me: $f is gone already"
		elif [ "$(sha256 "$f")" != "$sum" ]; then
			# another install replaced it since: that file is not ours
			echo "$me: $f is no longer the file that $me installed: left alone" >&2
			left=1
		else
			rm -f "$f" || fail "cannot remove $f"
			echo "$me: removed $f"
		fi
	done <"$list"
	rm -f "$list" || fail "cannot remove $list"
	rmdir "${list%/*}" 2>/dev/null || true
	exit $left
fi

if [ -z "$version" ] || [ -z "$machines" ]; then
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
# way out, until it is checked.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/udprecv-install.XXXXXX") || fail "cannot make a temporary directory"
staged=''
cleanup() {
	rm -rf "$tmp"
	for p in $staged; do rm -f "$prefix/$p.new-$$"; done
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

case $from in
*://*)
	from=${from%/}
	if command -v curl >/dev/null 2>&1; then
		fetch() { curl -fsSL -o "$tmp/$1" "$from/$1" || fail "cannot fetch $from/$1 (curl failed)"; }
	elif command -v wget >/dev/null 2>&1; then
		fetch() { wget -q -O "$tmp/$1" "$from/$1" || fail "cannot fetch $from/$1 (wget failed)"; }
	else
		fail "neither curl nor wget is installed: give a directory that holds the release's files instead of $from"
	fi
	;;
*)
	[ -d "$from" ] || fail "$from is neither a URL nor a directory"
	fetch() {
		[ -f "$from/$1" ] || fail "$from holds no $1"
		cp "$from/$1" "$tmp/$1" || fail "cannot copy $from/$1"
	}
	;;
esac

fetch SHA256SUMS
if [ -n "$key" ]; then
	fetch SHA256SUMS.minisig
	if ! out=$(minisign -Vm "$tmp/SHA256SUMS" -p "$key" 2>&1); then
		fail "the signature of SHA256SUMS does not match the key $key, so nothing is installed: $out"
	fi
	echo "$me: SHA256SUMS is signed by the key $key ($(printf '%s\n' "$out" | sed -n 's/^Trusted comment: //p'))"
else
	echo "$me: the signature of SHA256SUMS was not checked: give --key PUBKEY-FILE to check it"
fi
want=$(awk -v f="$archive" '$2 == f || $2 == "*" f { print $1; exit }' "$tmp/SHA256SUMS")
[ -n "$want" ] || fail "SHA256SUMS lists no $archive"
fetch "$archive"
got=$(sha256 "$tmp/$archive")
[ "$got" = "$want" ] ||
	fail "$archive's SHA-256 is $got, and SHA256SUMS says $want: a download that is not the release's, so nothing is installed"
echo "$me: $archive matches SHA256SUMS"

mkdir "$tmp/x" || fail "cannot make $tmp/x"
tar -xzf "$tmp/$archive" -C "$tmp/x" || fail "cannot unpack $archive"
top=$tmp/x/udprecv-$version-$triplet
for f in udprecv udprecv.1; do
	[ -f "$top/$f" ] || fail "$archive holds no udprecv-$version-$triplet/$f"
done

# Each file is written first beside its place, under a name of its own;
# only once all three are there do they take their places, so that a
# failure to write one installs none. The list goes first: --uninstall
# removes only what still has the sum that it lists.
for path in "$bin" "$man" "${list#"$prefix"/}"; do
	d=$prefix/${path%/*}
	mkdir -p "$d" || fail "cannot make $d"
done
printf '%s  %s\n' "$(sha256 "$top/udprecv")" "$bin" "$(sha256 "$top/udprecv.1")" "$man" >"$tmp/installed"
stage() { # SOURCE PATH MODE
	staged="$staged $2"
	if ! cp "$1" "$prefix/$2.new-$$" || ! chmod "$3" "$prefix/$2.new-$$"; then
		fail "cannot write $prefix/$2"
	fi
}
stage "$tmp/installed" "${list#"$prefix"/}" 644
stage "$top/udprecv" "$bin" 755
stage "$top/udprecv.1" "$man" 644
for path in $staged; do
	[ "$path" = "${list#"$prefix"/}" ] || [ ! -e "$prefix/$path" ] || echo "$me: replacing $prefix/$path"
	mv -f "$prefix/$path.new-$$" "$prefix/$path" || fail "cannot write $prefix/$path"
done
staged=''
echo "$me: installed udprecv $version ($triplet) as $prefix/$bin, its manual as $prefix/$man"
# the prefix as the shell takes it back, quoted where it needs to be
case $prefix in
*[!A-Za-z0-9/._+-]*) said="'$(printf '%s' "$prefix" | sed "s/'/'\\\\''/g")'" ;;
*) said=$prefix ;;
esac
echo "$me: $list lists them, for sh $me --prefix $said --uninstall"
case ":${PATH:-}:" in
*":$prefix/bin:"* | *":$prefix/bin/:"*) ;;
*) echo "$me: $prefix/bin is not on your PATH: add it, or run $prefix/$bin" ;;
esac
