#!/bin/sh
# Fails unless the sources are formatted as .clang-format says, by the
# clang-format release that it was written for: format.sh SOURCE-DIR
# Exits 77 (skipped) without clang-format, or with another release, which
# formats differently.
. "$(dirname "$0")/lib.sh"
cd "$1" || exit 1
want=$(sed -n 's/^# Written for clang-format \([0-9]*\),.*/\1/p' .clang-format)
if ! command -v clang-format >/dev/null; then
	echo "clang-format is not installed (Debian package clang-format): formatting not checked"
	skip
fi
have=$(clang-format --version | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')
if [ "$have" != "$want" ]; then
	echo "clang-format ${have:-of an unknown release} is not $want, for which .clang-format was written: formatting not checked"
	skip
fi
clang-format --dry-run --Werror src/*.cpp tests/*.cc tests/*.h bench/*.cc bench/*.h netns/*.cc netns/*.h
