#!/bin/sh
# Fails unless the README's table of outcomes and the manual, the
# reference, give the same exit statuses and the same messages:
# docs.sh README MANPAGE
. "$(dirname "$0")/lib.sh"
readme=$1 man=$2
fail=0
# the loader's messages, which are not udprecv's
loader='^ERROR: ld\.so\|error while loading shared libraries'
# the README's table: | status | stream | message | when |
table=$(sed -n '/^## Exit status and messages/,/^## /p' "$readme" | grep '^| [0-9]')
section() { # the manual's section $1
	awk -v s="$1" '/^\.Sh / { on = ($0 == ".Sh " s); next } on' "$man"
}
# Statuses: the manual's items and "(status N)" in EXIT STATUS; the
# README's first column, where it is a number.
# check: the manual's, then the README's
check "exit statuses" \
	"$(section 'EXIT STATUS' | sed -n 's/^\.It \([0-9][0-9]*\)$/\1/p; s/.*(status \([0-9][0-9]*\)).*/\1/p' | sort -n | uniq | paste -sd ' ')" \
	"$(printf '%s\n' "$table" | cut -d'|' -f2 | tr -d ' ' | grep -x '[0-9][0-9]*' | sort -n | uniq | paste -sd ' ')"
# Messages, as far as their fixed words go: the manual's DIAGNOSTICS
# items, and the README's messages in backquotes, but the loader's, which
# the manual gives where it speaks of the loader.
check "messages" \
	"$(section DIAGNOSTICS | sed -n 's/^\.It Sy //p' | sed 's/\\&//g; s/"//g; s/ Ns Ar .*//; s/ Ar .*//; s/ *$//; s/:$//' |
		LC_ALL=C sort | paste -sd '|')" \
	"$(printf '%s\n' "$table" | cut -d'|' -f4 | sed -n 's/^ *`\([^`]*\)`.*/\1/p' | grep -v "$loader" |
		sed 's/ *\(TEXT\|ERROR\|\.\.\.\)$//; s/ *$//; s/:$//' | LC_ALL=C sort | uniq | paste -sd '|')"
for m in 'ERROR: ld\.so:' 'error while loading shared libraries:'; do
	if printf '%s\n' "$table" | grep -q "$m" && ! grep -q "$m" "$man"; then
		echo "the loader's message $m: the README gives it, the manual does not"
		fail=1
	fi
done
exit $fail
