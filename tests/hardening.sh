#!/bin/sh
# Fails unless the binary carries the hardening it is built with.
# usage: hardening.sh BINARY FORTIFIED(0|1)
bin=$1 fortified=$2
fail=0
has() { # what, command, pattern
	if ! $2 "$bin" 2>/dev/null | grep -qE -e "$3"; then
		echo "missing: $1"
		fail=1
	fi
}
has "position-independent executable" "readelf -hW" 'Type: +DYN'
has "PIE flag" "readelf -dW" 'FLAGS_1.*PIE'
has "RELRO segment" "readelf -lW" 'GNU_RELRO'
has "BIND_NOW" "readelf -dW" 'FLAGS.*BIND_NOW|FLAGS_1.*NOW'
has "non-executable stack" "readelf -lW" 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +'
has "stack protector" "readelf -sW" '__stack_chk_fail'
for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection -fPIE; do
	has "compiled with $flag" "readelf -p .GCC.command.line" " $flag"
done
if [ "$fortified" = 1 ]; then
	has "_FORTIFY_SOURCE" "readelf -sW" '__printf_chk'
fi
exit $fail
