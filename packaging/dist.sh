#!/bin/sh
# Writes the source tarball: the files git tracks in the commit checked
# out, under PREFIX/, with the commit's time stamps; the same commit gives
# the same bytes. usage: dist.sh SOURCE-DIR TARBALL PREFIX
src=$1 out=$2 prefix=$3
if ! git -c safe.directory='*' -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
	echo "dist: $src is not a git checkout; the source tarball is made from the commit that git has checked out" >&2
	exit 1
fi
if [ -n "$(git -c safe.directory='*' -C "$src" status --porcelain --untracked-files=no)" ]; then
	echo "dist: note: changes that are not committed are left out; the tarball is HEAD's" >&2
fi
git -c safe.directory='*' -C "$src" archive --format=tar --prefix="$prefix/" HEAD | gzip -9n >"$out.tmp" &&
	mv "$out.tmp" "$out" && echo "dist: $out"
