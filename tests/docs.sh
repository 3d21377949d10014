#!/bin/sh
# Fails unless the README agrees with the manual, the reference, on the
# exit statuses and the messages: docs.sh README MANPAGE
# - each row of the README's table of outcomes has a status of the
#   manual's EXIT STATUS, and the stream and the message that the
#   manual's DIAGNOSTICS give for it ("none": the manual gives that
#   status no message);
# - each status that the README names after its table ("The manual gives
#   the other statuses: ...") is the manual's;
# - each status of the manual is in the README's table or so named.
. "$(dirname "$0")/lib.sh"
readme=$1 man=$2
fail=0
for f in "$readme" "$man"; do
	[ -r "$f" ] || { echo "cannot read $f"; exit 1; }
done
section() { # the manual's section $1
	awk -v s="$1" '/^\.Sh / { on = ($0 == ".Sh " s); next } on' "$man"
}

# The manual's statuses: the items of EXIT STATUS, "128+ Ns Ar N" read
# as "128+N".
statuses=$(section 'EXIT STATUS' | sed -n 's/^\.It //p' | sed 's/[[:space:]]*Ns[[:space:]]*//g; s/Ar[[:space:]]*//g; s/[[:space:]]//g')
[ -n "$statuses" ] || { echo "the manual's EXIT STATUS gives no status"; fail=1; }
for s in $statuses; do
	printf '%s\n' "$s" | grep -qxE '[0-9]+(\+N)?' || { echo "the manual's EXIT STATUS has an item that is no status: $s"; fail=1; }
done

# The manual's messages, a line each: STATUS|STREAM|MESSAGE. An item of
# DIAGNOSTICS gives the message in mdoc, each placeholder (Ar) in
# capitals; the words of its text up to the first colon give the stream
# ("standard output", "standard error") and the status ("with status N"),
# where it has one.
messages=$(section DIAGNOSTICS | awk '
	function message(line,    out, tok, n, i, c, q, ar, glue) {
		sub(/^\.It[ \t]+/, "", line)
		gsub(/\\&/, "", line)
		n = 0
		while (length(line) > 0) {
			sub(/^[ \t]+/, "", line)
			if (line == "")
				break
			if (substr(line, 1, 1) == "\"") {
				i = index(substr(line, 2), "\"")
				if (i == 0)
					i = length(line)
				tok[++n] = substr(line, 2, i - 1)
				q[n] = 1
				line = substr(line, i + 2)
			} else {
				match(line, /^[^ \t]+/)
				tok[++n] = substr(line, 1, RLENGTH)
				q[n] = 0
				line = substr(line, RLENGTH + 1)
			}
		}
		out = ""
		ar = 0
		glue = 1
		for (i = 1; i <= n; i++) {
			if (!q[i] && tok[i] == "Ns") {
				glue = 1
				continue
			}
			if (!q[i] && tok[i] == "Ar") {
				ar = 1
				continue
			}
			if (!q[i] && tok[i] ~ /^(Sy|Li|Ql|Dq|Em|Pa|Ev|Fl|Cm|No)$/)
				continue
			c = ar ? toupper(tok[i]) : tok[i]
			out = out (glue ? "" : " ") c
			ar = 0
			glue = 0
		}
		return out
	}
	function flush(    stream, status) {
		if (msg == "")
			return
		stream = lead ~ /standard output/ ? "stdout" : lead ~ /standard error/ ? "stderr" : "?"
		status = ""
		if (match(lead, /with status [0-9]+(\+N)?/))
			status = substr(lead, RSTART + 12, RLENGTH - 12)
		print status "|" stream "|" msg
		msg = ""
	}
	/^\.It / { flush(); msg = message($0); lead = ""; open = 1; next }
	/^\.El/ { open = 0; next }
	/^\./ { next }
	open {
		lead = lead " " $0
		if (index(lead, ":")) {
			lead = substr(lead, 1, index(lead, ":"))
			open = 0
		}
	}
	END { flush() }
')
[ -n "$messages" ] || { echo "the manual's DIAGNOSTICS give no message"; fail=1; }
for m in $(printf '%s\n' "$messages" | cut -d'|' -f1 | sort -u); do
	printf '%s\n' "$statuses" | grep -qxF "$m" ||
		{ echo "the manual's DIAGNOSTICS give status $m, which its EXIT STATUS does not"; fail=1; }
done

# The README's table: | status | stream | message | when |, "\|" being a
# bar within a cell. Each row: STATUS|STREAM|MESSAGE.
rows=$(sed -n '/^## Exit status/,/^## /p' "$readme" | grep '^|' | sed 's/\\|/\x01/g' |
	awk -F'|' '{
		for (i = 2; i <= 4; i++) { gsub(/^[ \t]+|[ \t]+$/, "", $i) }
		if ($2 == "status" || $2 ~ /^-+$/) next
		print $2 "|" $3 "|" $4
	}')
[ -n "$rows" ] || { echo "the README has no table of outcomes under \"## Exit status\""; fail=1; }
listed=
while IFS='|' read -r status stream text; do
	[ -n "$status$stream$text" ] || continue
	row="the README's row \"$status | $stream | $text\""
	listed="$listed $status"
	if ! printf '%s\n' "$statuses" | grep -qxF "$status"; then
		echo "$row: the manual gives no status $status"
		fail=1
		continue
	fi
	case $text in
	none)
		if [ -n "$stream" ]; then
			echo "$row: a row with no message names no stream"
			fail=1
		fi
		given=$(printf '%s\n' "$messages" | awk -F'|' -v s="$status" '$1 == s { print $3 }')
		if [ -n "$given" ]; then
			echo "$row: the manual gives status $status with a message: $(echo $given)"
			fail=1
		fi
		;;
	\`*\`)
		text=${text#\`} text=${text%\`}
		given=$(printf '%s\n' "$messages" | awk -F'|' -v m="$text" '{ t = $0; sub(/^[^|]*\|[^|]*\|/, "", t) } t == m { print $1 " on " $2 }')
		if [ -z "$given" ]; then
			echo "$row: the manual's DIAGNOSTICS have no message \"$text\""
			fail=1
		elif [ "$given" != "$status on $stream" ]; then
			echo "$row: the manual gives the message $(printf '%s\n' "$given" |
				sed 's/^ on /with no status on /; t; s/^/with status /' | paste -sd ';')"
			fail=1
		fi
		;;
	*)
		echo "$row: the message is neither in backquotes nor \"none\""
		fail=1
		;;
	esac
done <<EOF
$rows
EOF

# The statuses that the README names after its table, for the manual to
# give: from "The manual gives the other statuses:" to the sentence's end.
named=$(tr '\n' ' ' <"$readme" | sed -n 's/.*The manual gives the other statuses:\([^.]*\)\..*/\1/p' |
	grep -oE '[0-9]+(\+N)?')
for s in $named; do
	printf '%s\n' "$statuses" | grep -qxF "$s" ||
		{ echo "the README names status $s among the manual's, which gives no status $s"; fail=1; }
done
for s in $statuses; do
	case " $listed $(echo $named) " in
	*" $s "*) ;;
	*)
		echo "the manual's status $s: the README's table does not list it, nor does \"The manual gives the other statuses: ...\" name it"
		fail=1
		;;
	esac
done
exit $fail
