#!/bin/sh
# Writes the source tarball: the files git tracks in the commit checked
# out, under PREFIX/, with the commit's time stamps; the same commit gives
# the same bytes. usage: dist.sh SOURCE-DIR TARBALL PREFIX
# A version in CMakeLists.txt that is not HEAD's stops it at once, as
# the tarball would be named by one version and hold another: commit
# first. dist.sh --committed SOURCE-DIR makes only that check.
# git must trust the source directory even when another user owns it
# (safe.directory); the script trusts that one directory and no other. It
# leaves no tarball when git fails.
check=
if [ "$1" = --committed ]; then check=1 && shift; fi
src=$(cd "$1" && pwd -P) || exit 1
out=$2 prefix=$3
git() { command git -c safe.directory="$src" -C "$src" "$@"; }
top=$(git rev-parse --show-toplevel 2>/dev/null)
if [ "$top" != "$src" ]; then
	echo "dist: $src is not the top of a git checkout; the source tarball is made from the commit that git has checked out" >&2
	exit 1
fi
version() { sed -n 's/^project(udprecv VERSION \([^ ]*\) .*/\1/p'; }
ours=$(version <"$src/CMakeLists.txt") theirs=$(git show HEAD:CMakeLists.txt | version)
if [ "$ours" != "$theirs" ]; then
	echo "dist: CMakeLists.txt gives the version $ours, and HEAD $theirs; the tarball is HEAD's: commit first" >&2
	exit 1
fi
[ -z "$check" ] || exit 0
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
	echo "dist: note: changes that are not committed are left out; the tarball is HEAD's" >&2
fi
trap 'rm -f "$out.tar" "$out.tmp"' EXIT
git archive --format=tar --prefix="$prefix/" HEAD >"$out.tar" || exit 1
gzip -9n <"$out.tar" >"$out.tmp" && mv "$out.tmp" "$out" && echo "dist: $out"
