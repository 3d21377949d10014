#!/bin/sh
# Fails unless the files that must carry a literal copy of the project's
# version, summary or description carry the project's: the RPM recipe
# (packaging/udprecv.spec), the changelog, the manual and the guides.
# usage: version.sh SOURCE-DIR VERSION SUMMARY
src=$1 version=$2 summary=$3
fail=0
check() { # what, expected, found
	if [ "$2" != "$3" ]; then
		printf '%s says %s, not %s\n' "$1" "${3:-nothing}" "$2"
		fail=1
	fi
}
spec=$src/packaging/udprecv.spec
check "udprecv.spec's Version" "$version" "$(sed -n 's/^Version: *//p' "$spec")"
check "udprecv.spec's %changelog" "$version" "$(sed -n '/^%changelog/,$ s/^\* .* - \([^-]*\)-[^-]*$/\1/p' "$spec" | head -n 1)"
check "the changelog" "$version" "$(sed -n '1s/^udprecv (\([^)-]*\).*/\1/p' "$src/CHANGELOG")"
check "the manual" "$version" "$(sed -n 's/^\.Os udprecv //p' "$src/man/udprecv.1")"
# the summary, with a capital in the RPM's
first=$(printf '%s' "$summary" | cut -c1 | tr '[:lower:]' '[:upper:]')
check "udprecv.spec's Summary" "$first$(printf '%s' "$summary" | cut -c2-)" "$(sed -n 's/^Summary: *//p' "$spec")"
check "the manual's .Nd" "$summary" "$(sed -n 's/^\.Nd //p' "$src/man/udprecv.1")"
check "udprecv.spec's %description" "$(cat "$src/packaging/description")" \
	"$(sed -n '/^%description/,/^%/{/^%/d;p}' "$spec" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')"
# every versioned file name in the guides
for f in "$src"/README.md "$src"/docs/*.md "$src"/tests/README.md "$src"/bench/README.md; do
	for v in $(grep -oE 'udprecv-[0-9]+\.[0-9]+\.[0-9]+' "$f" | sort -u); do
		check "$f" "udprecv-$version" "$v"
	done
done
exit $fail
