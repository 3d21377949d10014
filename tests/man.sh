#!/bin/sh
# Lints the man page, and renders it with man(1) when that is installed.
# Exits 77 (skipped) without mandoc.
. "$(dirname "$0")/lib.sh"
page=$1
if ! command -v mandoc >/dev/null; then
	echo "mandoc is not installed: man page not linted"
	skip
fi
mandoc -T lint -W warning "$page" || exit 1
if command -v man >/dev/null; then
	warn=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
	if [ -n "$warn" ]; then
		echo "$warn"
		exit 1
	fi
fi
