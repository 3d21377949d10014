#!/bin/sh
# Prints the release's time stamp, in seconds since the epoch:
# SOURCE_DATE_EPOCH where it is set, else the date of the changelog's last
# entry, as Debian's tools take it, so that the same source gives the same
# bytes, from a git checkout or the source tarball.
# usage: packaging/epoch.sh CHANGELOG
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
	echo "$SOURCE_DATE_EPOCH"
	exit 0
fi
trailer=$(grep -m1 '^ -- ' "$1") || { echo "epoch.sh: no entry in $1" >&2; exit 1; }
date -d "${trailer##*>  }" +%s
