#!/bin/sh
# Installs the build under a temporary prefix with a space, checks what
# lands there, and removes it as the README says; then the same staged
# under a DESTDIR.
# usage: install.sh BUILD-DIR SOURCE-DIR
. "$(dirname "$0")/lib.sh"
build=$1 src=$2
dest=$(mktemp -d) || exit 1
# the install's own manifest, of a real install, is put back
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$dest/manifest"
trap 'if [ -f "$dest/manifest" ]; then mv "$dest/manifest" "$manifest"; else rm -f "$manifest"; fi; rm -rf "$dest"' EXIT
p="$dest/udp recv"
cmake --install "$build" --prefix "$p" >/dev/null || exit 1
fail=0
ok test -x "$p/bin/udprecv"
ok cmp -s "$build/udprecv" "$p/bin/udprecv"
ok cmp -s "$src/man/udprecv.1" "$p/share/man/man1/udprecv.1"
# the program and its manual, and nothing else
extra=$(cd "$p" && find . -type f | grep -v -e '^./bin/udprecv$' -e '^./share/man/man1/udprecv.1$')
ok test -z "$extra"
xargs -d '\n' rm -- <"$manifest"
left=$(find "$p" -type f)
ok test -z "$left"
# A staged install: its manifest names the paths without DESTDIR, which
# the README's removal adds.
stage="$dest/the stage"
DESTDIR=$stage cmake --install "$build" --prefix "$p" >/dev/null || exit 1
ok test -x "$stage$p/bin/udprecv"
ok test ! -e "$p/bin/udprecv"
xargs -d '\n' -I{} rm -- "$stage{}" <"$manifest"
left=$(find "$stage" -type f)
ok test -z "$left"
exit $fail
