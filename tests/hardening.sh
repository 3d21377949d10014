#!/bin/sh
# Fails unless the binary carries every protection that its compiler and
# C library can give it, as far as the build's flags ask for it.
# usage: hardening.sh BINARY CXX LIBC FORTIFY LINKED [FLAG...], or
# hardening.sh --none for a build with UDPRECV_HARDENING=OFF.
# LIBC is glibc or musl. FORTIFY is the level, 0 for none, or none where
# the C library has no _FORTIFY_SOURCE. LINKED is static-pie, dynamic or
# (plain) static. For another build's binary, FORTIFY and LINKED are
# unknown, there are no FLAGs, and what can be read from the binary is
# checked. Each FLAG that CXX takes for this target must have been used.
# Exits 77 (skipped) where all it could check passed but some was left
# unchecked, saying what: so for a Mach-O binary, which has no RELRO and no
# BIND_NOW, and whose header and symbols LLVM's tools read.
if [ "$1" = --none ]; then
	echo "UDPRECV_HARDENING is OFF: the build adds none of the project's hardening, so there is none to check"
	exit 77
fi
bin=$1 cxx=$2 libc=$3 fortify=$4 linked=$5
shift 5
fail=0 unchecked=
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '#include <stdio.h>\nint main(int c, char **v) { return printf("%%s: %%d\\n", v[0], c) < 0; }\n' >"$dir/p.cc"
takes() { "$cxx" -std=c++17 -Werror "$@" "$dir/p.cc" -o "$dir/p" >/dev/null 2>&1; }
has() { # what, command, pattern
	if ! $2 "$bin" 2>/dev/null | grep -qE -e "$3"; then
		echo "missing: $1"
		fail=1
	fi
}
if ! readelf -hW "$bin" >/dev/null 2>&1; then
	llvm=$(ls -d /usr/lib/llvm-*/bin 2>/dev/null | tail -n 1)
	objdump=$(PATH=$PATH:$llvm command -v llvm-objdump) nm=$(PATH=$PATH:$llvm command -v llvm-nm)
	if [ -z "$objdump" ] || ! "$objdump" --macho --private-header "$bin" 2>/dev/null | grep -q MH_MAGIC; then
		echo "not an ELF file, nor a Mach-O one that llvm-objdump (package llvm) reads: nothing checked"
		exit 77
	fi
	header=$("$objdump" --macho --private-header "$bin")
	echo "$header" | grep -qE ' EXECUTE .* PIE' || { echo "missing: position-independent executable"; fail=1; }
	if echo "$header" | grep -q ALLOW_STACK_EXECUTION; then
		echo "missing: non-executable stack"
		fail=1
	fi
	"$nm" "$bin" | grep -q ' ___stack_chk_fail$' || { echo "missing: stack protector"; fail=1; }
	[ "$fail" = 0 ] || exit 1
	echo "Mach-O: PIE, non-executable stack and stack protector checked; RELRO and BIND_NOW are ELF's,"
	echo "and the compiler's switches and _FORTIFY_SOURCE are not recorded in it: not checked"
	exit 77
fi
if [ "$linked" = unknown ]; then
	if readelf -lW "$bin" | grep -q ' INTERP '; then
		linked=dynamic
	elif readelf -hW "$bin" | grep -qE 'Type: +DYN'; then
		linked=static-pie
	else
		linked=static
	fi
	echo "linked: $linked"
fi
# A PIE unless linked plain static, where no static PIE could be.
if [ "$linked" != static ]; then
	has "position-independent executable" "readelf -hW" 'Type: +DYN'
	has "PIE flag" "readelf -dW" 'FLAGS_1.*PIE'
	has "BIND_NOW" "readelf -dW" 'FLAGS.*BIND_NOW|FLAGS_1.*NOW'
fi
has "RELRO segment" "readelf -lW" 'GNU_RELRO'
has "non-executable stack" "readelf -lW" 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +'
# a dynamic binary imports it; a static one keeps its name unless stripped
if [ "$linked" = dynamic ] || readelf -SW "$bin" | grep -q ' \.symtab '; then
	has "stack protector" "readelf -sW" '__stack_chk_fail'
else
	unchecked="$unchecked stack-protector(no symbols)"
fi
# GCC's link-time optimisation keeps no record of the switches, unless
# with -ffat-lto-objects.
recorded=1
readelf -SW "$bin" | grep -q ' \.GCC\.command\.line ' || recorded=0
for flag in "$@"; do
	if takes -c "$flag"; then
		if [ "$recorded" = 1 ]; then
			has "compiled with $flag" "readelf -p .GCC.command.line" " $flag"
		else
			unchecked="$unchecked $flag"
		fi
	fi
done
case $fortify in
none) echo "$libc has no _FORTIFY_SOURCE: not checked" ;;
unknown) echo "another build's binary: its _FORTIFY_SOURCE level is unknown, not checked" ;;
0) ;;
*)
	# Whether this compiler and C library give a checked printf: glibc
	# gives it to g++, not to clang++, which is left with the macro.
	takes -O2 -D_FORTIFY_SOURCE="$fortify" -c || exit 1
	if readelf -sW "$dir/p" | grep -q '__printf_chk'; then
		has "_FORTIFY_SOURCE (a checked printf)" "readelf -sW" '__printf_chk'
	else
		has "compiled with -D_FORTIFY_SOURCE=$fortify" "readelf -p .GCC.command.line" "[ ,]-D ?_FORTIFY_SOURCE=$fortify"
	fi
	;;
esac
if [ "$fail" = 0 ] && [ -n "$unchecked" ]; then
	echo "unchecked:$unchecked (a stripped binary has no symbols; link-time optimisation keeps no record of the switches)"
	exit 77
fi
exit $fail
