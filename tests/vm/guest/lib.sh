# SPDX-License-Identifier: MIT
# Shared by the guest's /init and its init stub: where the evidence is kept, and how the guest reports it
# and ends.
EVIDENCE=/var/koraxvm
CONFIG=/usr/share/koraxmonitor/config.korax
TRACE=/sys/kernel/tracing
# The second serial port carries nothing but the report; the console keeps the kernel's messages.
REPORT_PORT=/dev/ttyS1

# The log file that the case's settings name.
logfile() { sed -n 's/^Logfile=//p' "$CONFIG" 2>/dev/null | head -n 1; }

# section NAME FILE: one part of the report; every line goes behind "| ", so no content passes for a marker.
section() {
    echo "== $1"
    if [ -n "$2" ] && [ -f "$2" ]; then sed 's/^/| /' "$2"; fi
}

# finish REASON CODE: sends the evidence to the host, then ends the guest with exit code CODE through the
# debug-exit port (qemu exits with CODE * 2 + 1), or with a plain power-off if that port is missing.
finish() {
    pid=$(cat "$EVIDENCE/daemon.pid" 2>/dev/null)
    alive=no
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then alive=yes; fi
    grep ' smbus_' "$TRACE/trace" >"$EVIDENCE/trace" 2>/dev/null
    {
        echo "koraxvm-begin"
        echo "== pid"
        echo "| $pid"
        echo "== alive"
        echo "| $alive"
        section log "$(logfile)"
        section stdout "$EVIDENCE/stdout"
        section stderr "$EVIDENCE/stderr"
        section commands "$EVIDENCE/commands"
        section trace "$EVIDENCE/trace"
        echo "koraxvm-end $1"
    } >"$REPORT_PORT"
    # Let the serial port drain before the machine goes.
    sleep 1
    printf "\\$(printf %03o "$2")" | dd of=/dev/port bs=1 seek=244 count=1 conv=notrunc 2>/dev/null
    poweroff -f
}
