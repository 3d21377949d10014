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
	echo "usage: sh $me [--prefix DIR] [--key PUBKEY-FILE] FROM" >&2
	echo "       sh $me [--prefix DIR] --uninstall" >&2
	exit 2
}

prefix='' key='' from='' uninstall=''
while [ $# -gt 0 ]; do
	case $1 in
	--prefix | --key)
		if [ $# -lt 2 ] || [ -z "$2" ]; then usage; fi
		if [ "$1" = --prefix ]; then prefix=$2; else key=$2; fi
		shift 2
		;;
	--uninstall)
		uninstall=1
		shift
		;;
	--help | -h) usage ;;
	-*) usage ;;
	*)
		[ -z "$from" ] || usage
		from=$1
		shift
		;;
	esac
done
if [ -n "$uninstall" ]; then
	[ -z "$from$key" ] || usage
else
	[ -n "$from" ] || usage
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
trap 'rm -rf "$tmp"' EXIT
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

# Each file goes in beside its place under a name of its own, then takes
# its place at once, so that a failure leaves the old one.
for path in "$bin" "$man" "${list#"$prefix"/}"; do
	d=$prefix/${path%/*}
	mkdir -p "$d" || fail "cannot make $d"
done
put() { # SOURCE PATH MODE [quiet]
	new=$prefix/$2.new-$$
	if ! cp "$1" "$new" || ! chmod "$3" "$new"; then
		rm -f "$new"
		fail "cannot write $prefix/$2"
	fi
	[ ! -e "$prefix/$2" ] || [ -n "${4:-}" ] || echo "$me: replacing $prefix/$2"
	mv -f "$new" "$prefix/$2" || { rm -f "$new"; fail "cannot write $prefix/$2"; }
}
put "$top/udprecv" "$bin" 755
put "$top/udprecv.1" "$man" 644
printf '%s  %s\n' "$(sha256 "$top/udprecv")" "$bin" "$(sha256 "$top/udprecv.1")" "$man" >"$tmp/installed"
put "$tmp/installed" "${list#"$prefix"/}" 644 quiet
echo "$me: installed udprecv $version ($triplet) as $prefix/$bin, its manual as $prefix/$man"
echo "$me: $list lists them, for sh $me --prefix $prefix --uninstall"
case ":${PATH:-}:" in
*":$prefix/bin:"* | *":$prefix/bin/:"*) ;;
*) echo "$me: $prefix/bin is not on your PATH: add it, or run $prefix/$bin" ;;
esac
