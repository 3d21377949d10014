#!/bin/sh
# Installs the build into a temporary DESTDIR and checks what lands there.
# usage: install.sh BUILD-DIR SOURCE-DIR
build=$1 src=$2
dest=$(mktemp -d) || exit 1
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /opt/udprecv >/dev/null || exit 1
p=$dest/opt/udprecv
fail=0
check() { if ! "$@"; then echo "FAIL: $*"; fail=1; fi; }
check test -x "$p/bin/udprecv"
check cmp -s "$build/udprecv" "$p/bin/udprecv"
check cmp -s "$src/man/udprecv.1" "$p/share/man/man1/udprecv.1"
# the program and its manual, and nothing else
extra=$(cd "$p" && find . -type f | grep -v -e '^./bin/udprecv$' -e '^./share/man/man1/udprecv.1$')
check test -z "$extra"
exit $fail
