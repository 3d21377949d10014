#!/bin/sh
# Checks where the binary starts: usage: entry.sh BINARY EARLY(0|1)
# With the early entry, the ELF entry is udprecvEntry, which goes on to the
# C library's _start, and the code it runs before that start-up calls
# nothing but initSocket and never reads the not yet set up thread
# pointer (%fs): no stack protector, no memset, no C library.
bin=$1 early=$2
objdump=${OBJDUMP:-objdump} readelf=${READELF:-readelf}
fail=0
fn() { "$objdump" -d --no-show-raw-insn --disassemble="$1" "$bin" | grep -E '^ +[0-9a-f]+:'; }
addr() { "$readelf" -sW "$bin" | awk -v n="$1" '$NF == n && $4 == "FUNC" { print $2; exit }'; }
entry=$("$readelf" -hW "$bin" | awk '/Entry point address/ { print $4 }')
# the C library's entry is __start on MIPS
start=udprecvEntry
[ "$early" = 1 ] || start=_start
[ -n "$(addr $start)" ] || [ "$early" = 1 ] || start=__start
if [ "$(printf '%x' "$entry")" != "$(printf '%x' "0x$(addr $start)")" ]; then
	echo "the entry point $entry is not $start"
	fail=1
fi
if [ "$early" = 1 ]; then
	if ! fn udprecvEntry | grep -qE 'jmp +[0-9a-f]+ <_start>'; then
		echo "udprecvEntry does not go on to _start"
		fail=1
	fi
	calls=$(fn udprecvEarly | grep -E '[[:space:]]call[[:space:]]' | grep -vE '<_Z10initSocketv>$')
	if [ -n "$calls" ]; then
		printf 'udprecvEarly calls more than initSocket:\n%s\n' "$calls"
		fail=1
	fi
	# initSocket may carry a sanitizer's checks where their runtime is up
	# before the entry: ASan's starts from the binary's .preinit_array.
	if "$readelf" -sW "$bin" | grep -q '__asan_init' && ! "$readelf" -SW "$bin" | grep -q 'PREINIT_ARRAY'; then
		echo "AddressSanitizer starts after the entry"
		fail=1
	fi
	for f in udprecvEntry udprecvEarly _Z10initSocketv; do
		if fn "$f" | grep -q '%fs'; then
			echo "$f reads the thread pointer"
			fail=1
		fi
	done
	if fn _Z10initSocketv | grep -E '[[:space:]]call[[:space:]]' | grep -vqE '<__(asan|ubsan)_'; then
		echo "initSocket calls more than a sanitizer's checks"
		fail=1
	fi
fi
exit $fail
