#!/bin/sh
# Fails unless the files that must carry a literal copy of a fact carry
# the right one, and names each that does not: the project's version,
# summary and description in the RPM recipe (packaging/udprecv.spec), the
# changelog, the manual and the guides; and the port that the tests expect
# udprecv on, in every form that prose gives it, in those and the README,
# the package description, the summary and the comments of src/; and
# likewise the label and the limit of a datagram's bytes; the benchmark's
# figure for ready; and the installer's default prefix, as
# packaging/udprecv-install.sh sets it, wherever prose or the script's own
# comments and help give it.
# usage: copies.sh SOURCE-DIR VERSION SUMMARY PORT LABEL LIMIT
. "$(dirname "$0")/lib.sh"
src=$1 version=$2 summary=$3 port=$4 label=$5 limit=$6
fail=0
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
for f in "$src"/README.md "$src"/docs/*.md "$src"/tests/README.md "$src"/bench/README.md "$src"/.ci/README.md; do
	for v in $(grep -oE 'udprecv-[0-9]+\.[0-9]+\.[0-9]+' "$f" | sort -u); do
		check "$f" "udprecv-$version" "$v"
	done
done
# copies FACT WANT FILTER [FILE...]: every copy of FACT that FILTER finds,
# a line each, in the files of prose and packaging, in the comments of the
# program's source and in each FILE, is WANT
copies() {
	fact=$1 want=$2 filter=$3
	shift 3
	for f in "$src"/README.md "$src"/man/udprecv.1 "$src"/docs/*.md "$src"/tests/README.md "$src"/bench/README.md "$src"/.ci/README.md \
		"$src"/packaging/description "$src"/packaging/udprecv.spec "$src"/packaging/README.archive "$src"/src/*.cpp "$@"; do
		case $f in
		*.cpp) found=$(sed -n 's|^.*// *||p' "$f" | $filter) ;;
		*) found=$($filter <"$f") ;;
		esac
		while IFS= read -r c; do
			[ -z "$c" ] || check "$f, of the $fact" "$want" "$c"
		done <<EOF
$found
EOF
	done
}
# The port, wherever prose names one: "port 9000" (across a line break
# too), "127.0.0.1:9000", "127.0.0.1/9000" and "127.0.0.1 9000" as the
# senders take it, "sport = :9000" for ss, "0.0.0.0:9000", and netcat's
# "-W 1 9000".
ports() {
	tr '\n' ' ' | grep -oE '[Pp]ort[[:space:]]+[0-9]+|127\.0\.0\.1[:/ ][0-9]+|sport = :[0-9]+|0\.0\.0\.0:[0-9]+|-W 1 [0-9]+' |
		grep -oE '[0-9]+$' | sort -u
}
copies port "$port" ports
for p in $(printf '%s\n' "$summary" | ports); do
	check "the project's summary (CMakeLists.txt), of the port" "$port" "$p"
done
# The label before the datagram's text, wherever prose gives it, in the
# forms that it takes there: "the label `L`" (and the manual's "the label
# .Ql "L""), "`L`, the datagram's text", "prints `Lhello`", the manual's
# "$ udprecv" then "Lhello" in a display, "`LTEXT`" in a table, the
# manual's ".It Sy "L" Ns Ar text", and a script's "${out#L}".
labels() {
	tr '\n' ' ' | grep -oE \
		'the label `[^`]*`|the label \.Ql "[^"]*"|`[^`]*`, the datagram.s text|prints `[^`]*hello`|\$ udprecv [^$]*hello \.Ed|`[^`]*TEXT`|\.It Sy "[^"]*" Ns Ar text|\$\{out#[^}]*\}' |
		sed -E 's/^the label `(.*)`$/\1/; s/^the label \.Ql "(.*)"$/\1/; s/^`(.*)`, the datagram.s text$/\1/;
			s/^prints `(.*)hello`$/\1/; s/^\$ udprecv (.*)hello \.Ed$/\1/; s/^`(.*)TEXT`$/\1/;
			s/^\.It Sy "(.*)" Ns Ar text$/\1/; s/^\$\{out#(.*)\}$/\1/; s/.*/[&]/'
}
copies label "[$label]" labels
# The limit, in the forms that prose gives it: "the first N bytes of a
# datagram" and "N bytes and longer".
limits() {
	tr '\n' ' ' | grep -oE 'first [0-9]+ bytes of a datagram|[0-9]+ bytes and longer' | grep -oE '[0-9]+' | sort -u
}
copies limit "$limit" limits
# Ready over the floor, as bench/README's runs of the benchmark measured
# it, wherever prose gives it: "1.078 × its time (95 % interval ...)".
ready() {
	tr -s '\n ' '  ' | grep -oE '[0-9]+\.[0-9]+ × its time \(95 % interval [0-9.]+-[0-9.]+\)' | sort -u
}
copies "ready over the floor" "$(ready <"$src/bench/README.md")" ready
# The installer's default prefix, from the line that sets it where no
# --prefix is given ($HOME written as ~, as prose writes it), wherever
# prose gives the installer's default: "DIR defaults to ~/.local",
# "into the prefix, `~/.local` unless", "into ~/.local (or the prefix
# that --prefix names)", "into that user's `~/.local`" and its list,
# "~/.local/share/udprecv/installed". A prefix that `cmake --install`
# or `install -D` is given is not the installer's, and takes none of these
# forms.
installer=$src/packaging/udprecv-install.sh
default=$(sed -n '/^if \[ -z "\$prefix" \]; then$/,/^fi$/ s/^[[:space:]]*prefix=//p' "$installer" |
	sed -e 's/^"\(.*\)"$/\1/' -e 's/^\$HOME/~/' -e 's/^\${HOME}/~/')
if [ -z "$default" ]; then
	echo "copies: $installer sets no default prefix in its if [ -z \"\$prefix\" ] block" >&2
	fail=1
fi
prefixes() {
	tr -s '\n#\t ' '    ' | grep -oE \
		'DIR defaults to [^ ;,`]+|into the prefix, `[^`]*` unless|into [^ ]+ \(or the prefix that --prefix names\)|into that user.s `[^`]*`|[~/][^ `]*/share/udprecv/installed' |
		sed -E 's/^DIR defaults to (.*)$/\1/; s/^into the prefix, `(.*)` unless$/\1/; s/^into (.*) \(or the prefix that --prefix names\)$/\1/;
			s/^into that user.s `(.*)`$/\1/; s|^(.*)/share/udprecv/installed$|\1|' | sort -u
}
copies "installer's default prefix" "$default" prefixes "$installer"
exit $fail
