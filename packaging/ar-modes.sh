#!/bin/sh
# Sets the mode of each member of an ar archive, such as a .deb, to 644 in
# place: CPack takes the modes of the files that it writes under the
# umask. usage: packaging/ar-modes.sh ARCHIVE
f=$1
[ "$(head -c 8 "$f")" = '!<arch>' ] || { echo "ar-modes.sh: $f is not an ar archive" >&2; exit 1; }
end=$(stat -c %s "$f")
at=8
while [ "$at" -lt "$end" ]; do
	# a member's header: name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n"
	size=$(dd if="$f" bs=1 skip=$((at + 48)) count=10 2>/dev/null | tr -d ' ')
	case $size in '' | *[!0-9]*) echo "ar-modes.sh: $f: no member at byte $at" >&2; exit 1 ;; esac
	printf '%-8s' 100644 | dd of="$f" bs=1 seek=$((at + 40)) conv=notrunc 2>/dev/null
	at=$((at + 60 + size + size % 2))
done
