#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The pages as people read them. Each man page renders without a warning of groff's and without words run
# together (a .RB line whose words lost their blanks); every settings example of the README and the man pages
# passes koraxctl check, or gives the finding that the page says it shows.
# Usage: pages.sh KORAXCTL SOURCE-DIR
set -u
koraxctl=$1 source=$2
# A koraxctl built for another architecture runs through the emulator that the suites are given.
launcher=()
[ -z "${KORAX_TEST_LAUNCHER:-}" ] || launcher=("$KORAX_TEST_LAUNCHER")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in packaging/config.korax.5 packaging/koraxmonitor.8 tools/koraxctl/koraxctl.1; do
    warnings=$(groff -man -Tascii -ww -rLL=300n -rHY=0 -P-cbou "$source/$page" 2>&1 >"$work/text")
    [[ -z $warnings ]] || fail "$page: groff warns: $warnings"
    while IFS= read -r glued; do fail "$page: words run together: $glued"; done \
        < <(grep -oE '[^ ]*[a-z)];[A-Za-z]{3,}[^ ]*' "$work/text")
done

# The examples: consecutive lines KEY=VALUE, indented by four blanks in the README, between .EX and .EE in a
# man page (its escapes \- and \e undone). Each is checked as a draft on top of a file that sets the keys
# that it leaves out.
examples() {
    awk '/^    [A-Za-z_]+=/ { sub(/^    /, ""); print; next } { if (prev) print "--"; prev = 0; next }
         /^    [A-Za-z_]+=/ { prev = 1 }' "$source/README.md" | awk 'BEGIN{RS="--\n"} NF {printf "%s%c", $0, 0}'
    for page in packaging/config.korax.5 packaging/koraxmonitor.8 tools/koraxctl/koraxctl.1; do
        awk '/^\.EX/ { inside = 1; block = ""; good = 1; next }
             /^\.EE/ { if (inside && good && block != "") printf "%s%c", block, 0; inside = 0; next }
             inside { if ($0 !~ /^[A-Za-z_]+=/) good = 0; gsub(/\\-/, "-"); gsub(/\\e/, "\\"); block = block $0 "\n" }' \
            "$source/$page"
    done
}

# The examples that show a fault on purpose, and the finding that the page says they give.
expected_finding() {
    case $1 in
    'ShutDownScript="/usr/local/bin/save\"'*) echo "error: a double quote in the value of 'ShutDownScript' is never closed" ;;
    *) echo "" ;;
    esac
}

# The safety keys of the packaged settings too: an example is an edit of the shipped file, which holds them.
mapfile -t shipped < <(grep -v -e '^Logfile=' -e '^Sleep=' -e '^TurnOffTime=' "$source/packaging/config.korax")
count=0
while IFS= read -r -d '' block; do
    count=$((count + 1))
    file=$work/example$count.korax
    {
        for base in "Logfile=$work/korax.log" Sleep=5 TurnOffTime=60 "${shipped[@]}"; do
            grep -q "^${base%%=*}=" <<<"$block" || echo "$base"
        done
        printf '%s\n' "$block"
    } >"$file"
    KORAXCTL_DAEMON_SETTINGS=$work/none KORAXCTL_CONFFILE=$work/conffile \
        "${launcher[@]}" "$koraxctl" check --quiet "$file" 2>"$work/err"
    status=$?
    # A program that this host lacks (mail, shutdown in a container) is the host's, not the page's.
    findings=$(grep -E ': (warning|error): ' "$work/err" | grep -v "is not found in the daemon's PATH")
    wanted=$(expected_finding "$block")
    if [[ -n $wanted ]]; then
        grep -qF "$wanted" "$work/err" || fail "example $count does not give '$wanted': $block"$'\n'"$(cat "$work/err")"
    elif [[ -n $findings ]]; then
        fail "example $count (status $status) does not pass check: $block"$'\n'"$findings"
    fi
done < <(examples)
[[ $count -ge 5 ]] || fail "only $count examples found"
[[ $failures -eq 0 ]] && echo "pages: $count examples pass, every page renders cleanly"
exit $((failures > 0))
