#!/bin/sh
# Fails unless packaging/udprecv.spec, the changelog and the manual give the
# project's version: usage: version.sh SOURCE-DIR VERSION
src=$1 version=$2
fail=0
check() { # what, found
	if [ "$2" != "$version" ]; then
		echo "$1 says ${2:-nothing}, not $version"
		fail=1
	fi
}
check "udprecv.spec's Version" "$(sed -n 's/^Version: *//p' "$src/packaging/udprecv.spec")"
check "udprecv.spec's %changelog" "$(sed -n '/^%changelog/,$ s/^\* .* - \([^-]*\)-[^-]*$/\1/p' "$src/packaging/udprecv.spec" | head -n 1)"
check "the changelog" "$(sed -n '1s/^udprecv (\([^)-]*\).*/\1/p' "$src/CHANGELOG")"
check "the manual" "$(sed -n 's/^\.Os udprecv //p' "$src/man/udprecv.1")"
exit $fail
