#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of koraxctl: what each position offers. Usage: completion.sh COMPLETION-FILE
set -u
. "$1"
failures=0

# expect "WORDS..." "OFFERS": completes the last word of WORDS and compares what is offered.
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _koraxctl
    local got="${COMPREPLY[*]}"
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1' offers '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}

cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch config.korax

expect "koraxctl s" "status simulate"
expect "koraxctl --v" "--version"
expect "koraxctl check -" "--quiet --missing-keys"
expect "koraxctl check --m" "--missing-keys"
expect "koraxctl check con" "config.korax"
expect "koraxctl status -" "--json"
expect "koraxctl simulate --" "--until --passes --bus --replay"
expect "koraxctl simulate --replay --" "--settings --current --log"
expect "koraxctl simulate --replay --settings con" "config.korax"
expect "koraxctl simulate --replay con" "config.korax"
expect "koraxctl simulate --until " ""
expect "koraxctl simulate config.korax 10:0x0" "10:0x03 10:0x02 10:0x06 10:0x07 10:0x00"
expect "koraxctl simulate 5:f" "5:fail"
expect "koraxctl h" "history"
expect "koraxctl history --s" "--svg --settings --since"
expect "koraxctl history --settings con" "config.korax"
expect "koraxctl history --since 2" "$(date +%F)"
expect "koraxctl history con" "config.korax"

[[ $failures -eq 0 ]] && echo "completion: all offers as expected"
exit $((failures > 0))
