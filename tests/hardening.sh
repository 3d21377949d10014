#!/bin/sh
# Fails unless the binary carries the protections that the project means to
# add, as the table below says for its compiler, system and architecture:
# hardening.sh BINARY LIBC [LINKED [CXXFLAGS [LDFLAGS]]], or hardening.sh
# --none for a build with UDPRECV_HARDENING=OFF.
# LIBC is glibc, musl or the system's name; LINKED is dynamic, static-pie
# or static, as the build decided (tests/CMakeLists.txt). CXXFLAGS and
# LDFLAGS, one argument each, are the build's own flags (a packager's):
# where they choose a flag of a family that the table names, theirs is
# expected instead.
# The table, not the build's checks, says what must be there. The binary
# shows its link; its compile line, read from compile_commands.json beside
# it or else from the switches it records, tells the rest. Exits 77
# (skipped) where all it could check passed but some was left unchecked,
# saying what: so for a Mach-O binary, which has no RELRO and no BIND_NOW.
# hardening.sh --expected FAMILY LIBC CPU prints instead what the table
# expects the project to add to the compile and link lines of an optimised
# dynamic build with no flags of its own, "compile FLAG" or "link FLAG" a
# line, for the compiler FAMILY (gcc or clang) and the CPU that the
# compiler's -dumpmachine names first.
. "$(dirname "$0")/lib.sh"
if [ "$1" = --none ]; then
	echo "UDPRECV_HARDENING is OFF: the build adds none of the project's hardening, so none is expected"
	skip
fi
listing=
if [ "$1" = --expected ]; then
	listing=1 family=$2 libc=$3 cpu=$4 bin= linked=dynamic cxxflags= ldflags= switches=
else
	bin=$1 libc=$2 linked=${3:-} cxxflags=${4:-} ldflags=${5:-}
fi
fail=0 unchecked=
missing() {
	echo "missing: $1"
	fail=1
}
has() { # what, command, pattern
	$2 "$bin" 2>/dev/null | grep -qE -e "$3" || missing "$1"
}
absent() { echo "not expected: $1"; }

if [ -z "$listing" ]; then
	if ! readelf -hW "$bin" >/dev/null 2>&1; then
		llvm=$(ls -d /usr/lib/llvm-*/bin 2>/dev/null | tail -n 1)
		objdump=$(PATH=$PATH:$llvm command -v llvm-objdump) nm=$(PATH=$PATH:$llvm command -v llvm-nm)
		if [ -z "$objdump" ] || ! "$objdump" --macho --private-header "$bin" 2>/dev/null | grep -q MH_MAGIC; then
			echo "not an ELF file, nor a Mach-O one that llvm-objdump (package llvm) reads: nothing checked"
			skip
		fi
		header=$("$objdump" --macho --private-header "$bin")
		echo "$header" | grep -qE ' EXECUTE .* PIE' || missing "position-independent executable"
		if echo "$header" | grep -q ALLOW_STACK_EXECUTION; then missing "non-executable stack"; fi
		"$nm" "$bin" | grep -q ' ___stack_chk_fail$' || missing "stack protector"
		[ "$fail" = 0 ] || exit 1
		echo "Mach-O: PIE, non-executable stack and stack protector checked; RELRO and BIND_NOW are ELF's,"
		echo "and the compiler's switches and _FORTIFY_SOURCE are not recorded in it: not checked"
		skip
	fi

	# The compile line of src/udprecv.cpp, one switch a line.
	dir=$(dirname "$bin")
	if [ -f "$dir/compile_commands.json" ]; then
		switches=$(grep -E '"command": .*src/udprecv\.cpp(\\")?"' "$dir/compile_commands.json" | head -n 1 |
			sed 's/^ *"command": "//; s/",*$//' | tr ' ' '\n')
		from="$dir/compile_commands.json"
	else
		switches=$(readelf -p .GCC.command.line "$bin" 2>/dev/null | sed -n 's/^ *\[ *[0-9a-f]*\] *//p' | tr ' ' '\n')
		from="the switches that it records"
	fi
	switches=$(echo "$switches" | sed -n '/./p')
	if [ -n "$switches" ]; then
		echo "compile line: from $from"
	else
		unchecked="$unchecked compile-line(no compile_commands.json beside it, no recorded switches)"
	fi
	# clang names itself in .comment, beside the GCC of the C library's files
	family=gcc
	readelf -p .comment "$bin" 2>/dev/null | grep -q 'clang version' && family=clang
	cpu=$(readelf -hW "$bin" | sed -n 's/^ *Machine: *//p')
fi
# the architecture, from the ELF machine or the compiler's CPU
case $cpu in
*X86-64* | x86_64) arch=x86_64 ;;
*80386* | i?86) arch=i386 ;;
AArch64 | aarch64) arch=aarch64 ;;
ARM | arm*) arch=arm ;;
*MIPS* | mips*) arch=mips ;;
*PowerPC64* | powerpc64*) arch=ppc64 ;;
*S/390* | s390x) arch=s390x ;;
RISC-V | riscv64) arch=riscv64 ;;
*) arch=$cpu ;;
esac
[ -n "$listing" ] || echo "$family, $libc, $arch"

# last SET PATTERN: the last word of SET that matches PATTERN
last() { echo "$1" | tr ' ' '\n' | grep -xE -e "$2" | tail -n 1; }
optimised=0
level=$(last "$switches" '-O.*')
[ -n "$level" ] && [ "$level" != -O0 ] && optimised=1
[ -z "$listing" ] || optimised=1
# listed WHERE FLAG...: with --expected, prints each FLAG as expected on
# the compile or the link line, and is true
listed() {
	[ -n "$listing" ] || return 1
	w=$1
	shift
	for f; do echo "$w $f"; done
}

# What the project means to add to the compile line, where: each row is a
# flag, the family of switches that choose it or its opposite, and where
# it is expected, or why not.
expect() { # flag, family, why not (empty: expected)
	if [ -n "$3" ]; then
		[ -n "$listing" ] || absent "$1 ($3)"
		return
	fi
	listed compile "$1" && return
	want=$1
	theirs=$(last "$cxxflags" "$2")
	if [ -n "$theirs" ]; then
		[ "$theirs" = "$1" ] || absent "$1 (the build's flags choose $theirs)"
		want=$theirs
	fi
	if [ -z "$switches" ]; then
		return
	fi
	got=$(last "$switches" "$2")
	[ "$got" = "$want" ] || missing "compiled with $want (the compile line has ${got:-none of its family})"
}
expect -fstack-protector-strong '-f(no-)?stack-protector(-all|-strong|-explicit)?' ""
clash=""
case $family,$arch in
clang,x86_64 | clang,i386 | clang,s390x | clang,ppc64 | gcc,*) ;;
*) clash="clang has no stack-clash protection for $arch" ;;
esac
expect -fstack-clash-protection '-f(no-)?stack-clash-protection' "$clash"
cet=""
case $arch in x86_64 | i386) ;; *) cet="CET is x86's, and this is $arch" ;; esac
expect -fcf-protection '-f(no-)?cf-protection(=[a-z]+)?' "$cet"

# _FORTIFY_SOURCE=3, or the level that the build's flags set, where the
# build is optimised and the C library has it.
fortify=""
theirs=$(last "$(echo "$cxxflags" | sed 's/-Wp,//g')" '-[DU]_FORTIFY_SOURCE(=[0-9]+)?')
if [ "$libc" != glibc ]; then
	absent "_FORTIFY_SOURCE ($libc has none)"
elif [ -n "$switches" ] && [ "$optimised" = 0 ]; then
	absent "_FORTIFY_SOURCE (the build is not optimised, which it needs)"
elif [ "$theirs" = -U_FORTIFY_SOURCE ]; then
	absent "_FORTIFY_SOURCE (the build's flags choose -U_FORTIFY_SOURCE)"
else
	fortify=${theirs:--D_FORTIFY_SOURCE=3}
fi
if [ -n "$fortify" ] && [ -n "$switches" ]; then
	got=$(last "$(echo "$switches" | sed 's/^-Wp,//')" '-[DU]_FORTIFY_SOURCE(=[0-9]+)?')
	[ "$got" = "$fortify" ] || missing "compiled with $fortify (the compile line has ${got:-none})"
fi
# the project's -U first undoes a level that the compiler sets by default
[ -z "$fortify" ] || ! listed compile -U_FORTIFY_SOURCE "$fortify" || fortify=
# glibc gives g++ a checked printf; clang++ is left with the macro
if [ -n "$fortify" ] && [ "$family" = gcc ]; then
	has "_FORTIFY_SOURCE (a checked printf)" "readelf -sW" '__printf_chk'
fi

# The switches that the binary records, which the compile line is read
# from where no compile_commands.json stands beside it.
listed compile -frecord-gcc-switches
# The link. A PIE, dynamic or static, unless the build's flags choose
# another.
if listed compile -fPIE && listed link -fPIE -pie -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack; then
	exit 0
fi
nopie=$(last "$cxxflags $ldflags" '-no-pie|-static|-pg')
if [ -n "$nopie" ]; then
	absent "position-independent executable (the build's flags choose $nopie)"
else
	has "position-independent executable" "readelf -hW" 'Type: +DYN'
	has "PIE flag" "readelf -dW" 'FLAGS_1.*PIE'
fi
z() { # option, its opposite, what, command, pattern: -z OPTION, unless the build's flags choose the opposite
	theirs=$(echo " $ldflags " | grep -oE -- "[-,]z[, ]?($1|$2)[, ]" | tail -n 1 | grep -oE "$1|$2")
	if [ -n "$theirs" ] && [ "$theirs" != "$1" ]; then
		absent "$3 (the build's flags choose -z $theirs)"
	else
		has "$3" "$4" "$5"
	fi
}
z relro norelro "RELRO segment" "readelf -lW" 'GNU_RELRO'
# a plain static binary has no dynamic section to carry it
if [ "$linked" = static ]; then
	absent "BIND_NOW (a static binary that is no PIE has nothing to bind)"
else
	z now lazy "BIND_NOW" "readelf -dW" 'FLAGS.*BIND_NOW|FLAGS_1.*NOW'
fi
z noexecstack execstack "non-executable stack" "readelf -lW" 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +'
# a dynamic binary imports it; a static one keeps its name unless stripped
if [ "$linked" = dynamic ] || readelf -SW "$bin" | grep -q ' \.symtab '; then
	has "stack protector" "readelf -sW" '__stack_chk_fail'
else
	unchecked="$unchecked stack-protector-symbol(stripped)"
fi
if [ "$fail" = 0 ] && [ -n "$unchecked" ]; then
	echo "unchecked:$unchecked"
	skip
fi
exit $fail
