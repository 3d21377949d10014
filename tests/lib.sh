# Helpers for the shell tests, which source it: . "$(dirname "$0")/lib.sh"

# Ends the test as skipped (77, which CTest reads so), once it has said
# why; with UDPRECV_SKIPS=fail in the environment, as failed instead.
skip() {
	if [ "${UDPRECV_SKIPS:-}" = fail ]; then
		echo "UDPRECV_SKIPS=fail: a skip fails the test"
		exit 1
	fi
	exit 77
}
