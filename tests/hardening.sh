#!/bin/sh
# Fails unless the binary carries every protection that its compiler and
# C library can give it, as far as the build's flags ask for it.
# usage: hardening.sh BINARY CXX FORTIFY(level, 0 for none) LINKED FLAG...
# LINKED is static-pie, dynamic or (plain) static.
# Each FLAG that CXX takes for this target must have been used.
bin=$1 cxx=$2 fortify=$3 linked=$4
shift 4
fail=0
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '#include <cstdio>\nint main(int c, char **v) { return printf("%%s: %%d\\n", v[0], c) < 0; }\n' >"$dir/p.cc"
takes() { "$cxx" -std=c++17 -Werror "$@" "$dir/p.cc" -o "$dir/p" >/dev/null 2>&1; }
has() { # what, command, pattern
	if ! $2 "$bin" 2>/dev/null | grep -qE -e "$3"; then
		echo "missing: $1"
		fail=1
	fi
}
# A PIE unless plain static was asked for.
if [ "$linked" != static ]; then
	has "position-independent executable" "readelf -hW" 'Type: +DYN'
	has "PIE flag" "readelf -dW" 'FLAGS_1.*PIE'
	has "BIND_NOW" "readelf -dW" 'FLAGS.*BIND_NOW|FLAGS_1.*NOW'
fi
has "RELRO segment" "readelf -lW" 'GNU_RELRO'
has "non-executable stack" "readelf -lW" 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +'
# GCC's link-time optimisation keeps no record of the switches, unless
# with -ffat-lto-objects.
recorded=1
readelf -SW "$bin" | grep -q ' \.GCC\.command\.line ' || recorded=0
unchecked=
for flag in "$@"; do
	if takes -c "$flag"; then
		if [ "$recorded" = 1 ]; then
			has "compiled with $flag" "readelf -p .GCC.command.line" " $flag"
		else
			unchecked="$unchecked $flag"
		fi
		case $flag in -fstack-protector-strong | -fstack-protector-all)
			has "stack protector" "readelf -sW" '__stack_chk_fail' ;;
		esac
	fi
done
if [ "$fortify" != 0 ]; then
	# Whether this compiler and C library give a checked printf: glibc
	# gives it to g++, not to clang++, which is left with the macro.
	takes -O2 -D_FORTIFY_SOURCE="$fortify" -c || exit 1
	if readelf -sW "$dir/p" | grep -q '__printf_chk'; then
		has "_FORTIFY_SOURCE (a checked printf)" "readelf -sW" '__printf_chk'
	else
		has "compiled with -D_FORTIFY_SOURCE=$fortify" "readelf -p .GCC.command.line" "[ ,]-D ?_FORTIFY_SOURCE=$fortify"
	fi
fi
if [ "$fail" = 0 ] && [ -n "$unchecked" ]; then
	echo "the binary has no record of the compiler's switches (link-time optimisation):$unchecked unchecked"
	exit 77
fi
exit $fail
