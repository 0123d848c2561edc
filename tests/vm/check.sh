#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks one boot against its case: the report that came from the guest and the exit code of qemu, held
# against the case's expect-* lines. Prints every difference, naming it; fails when there is any.
# Usage: check.sh CASE OUT QEMU_EXIT_CODE   (OUT holds report.txt; the parts go to OUT/got/)
set -uo pipefail
case_file=$1 out=$2 rc=$3
got=$out/got
differences=0
differ() {
    echo "  DIFFERS: $1"
    [ $# -lt 2 ] || sed 's/^/    /' <<<"$2"
    differences=$((differences + 1))
}

# The exit code that qemu gives for each way the guest can end (the guest's code * 2 + 1).
exit_code_of() {
    case $1 in
    halted-by-init) echo 3 ;; case-done) echo 5 ;; timeout*) echo 7 ;; *) echo 9 ;;
    esac
}

# The report's parts, one file each; a serial line may end in CR.
rm -rf "$got" && mkdir -p "$got"
tr -d '\r' <"$out/report.txt" 2>/dev/null | awk -v dir="$got" '
    /^koraxvm-begin$/ { begun = 1; next }
    !begun { next }
    /^koraxvm-end / { print substr($0, 13) > (dir "/end"); exit }
    /^== / { part = dir "/" substr($0, 4); printf "" > part; next }
    /^\| / { print substr($0, 3) > part }'
if [ ! -f "$got/end" ]; then
    what="the guest's report did not reach the host whole (qemu exit code $rc"
    [ "$rc" -eq 124 ] && what+=": the guest hung and the timeout ended it"
    differ "$what)"
    exit 1
fi

# expected KIND: the text between the bars of the case's "expect-KIND |...|" lines.
expected() { sed -n "s/^expect-$1 |\(.*\)|\$/\1/p" "$case_file"; }
# lines TEXT: the text with a line end after its last line, if it has any.
lines() { [ -z "$1" ] || printf '%s\n' "$1"; }
# same NAME EXPECTED GOT: the two texts are equal, or the difference is shown.
same() {
    local diff
    diff=$(diff -u --label "expected $1" --label "got $1" <(lines "$2") <(lines "$3")) || differ "$1" "$diff"
}

end=$(cat "$got/end")
want_end=$(sed -n 's/^expect-end //p' "$case_file")
[ "$end" = "$want_end" ] || differ "the guest ended with \"$end\", expected \"$want_end\""
[ "$rc" -eq "$(exit_code_of "$end")" ] || differ "qemu exit code $rc does not match the reported end \"$end\""
[ "$(cat "$got/alive")" = yes ] || differ "the daemon was no longer running when the guest reported"

# The log, with each leading time stamp (HH:MM:SS YYYY-MM-DD and its space) shown as "<time> ".
log=$(sed -E 's/^[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}-[01][0-9]-[0-3][0-9] /<time> /' "$got/log" 2>/dev/null)
same "log lines" "$(expected log)" "$log"
same "standard error" "$(expected stderr)" "$(cat "$got/stderr" 2>/dev/null)"
same "standard output" "$(expected stdout)" "$(cat "$got/stdout" 2>/dev/null)"
# Event commands run in the background, so their order is not theirs to keep.
same "commands run" "$(expected commands | LC_ALL=C sort)" "$(LC_ALL=C sort "$got/commands" 2>/dev/null)"

# The daemon's bus transactions, one token each: w<byte> for a write-byte, r<byte> for a read-byte, with
# "!" for a failed one; anything not a plain byte transfer at 0x18 becomes a token that matches nothing.
# A guest that ended by itself may have caught the last pass midway: that pass is left out.
pid=$(cat "$got/pid")
wire=$(awk -v pid="$pid" -v droplast="$([ "$end" = case-done ] && echo 1)" '
    function field(name,   i) { for (i = 1; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2); return "" }
    $1 !~ ("-" pid "$") { next }
    {
        event = ""
        for (i = 1; i <= NF; i++) if ($i ~ /^smbus_[a-z]+:$/) { event = $i; break }
        if (field("a") != "018" || field("f") != "0000" || $0 !~ / BYTE( |$)/) { tokens[n++] = "odd[" $0 "]"; next }
    }
    event == "smbus_write:" { c = field("c"); pending = "w" (length(c) < 2 ? "0" c : c) }
    event == "smbus_read:" { pending = "r" }
    event == "smbus_reply:" { match($0, /l=1 \[[0-9a-f]+\]/); pending = "r" substr($0, RSTART + 5, RLENGTH - 6) }
    event == "smbus_result:" { res = field("res"); tokens[n++] = (res < 0 ? substr(pending, 1, pending ~ /^w/ ? 3 : 1) "!" : pending) }
    END {
        if (droplast) for (last = n - 1; last >= 0; last--) if (tokens[last] ~ /^w00/) { n = last; break }
        for (i = 0; i < n; i++) printf "%s ", tokens[i]
    }' "$got/trace")
want_wire=$(sed -n 's/^expect-wire //p' "$case_file")
grep -Eq -- "$want_wire" <<<"$wire" || differ "the daemon's bus transactions do not match $want_wire" "$wire"

[ "$differences" -eq 0 ]
