# SPDX-License-Identifier: MIT
# need_packages PKG...: installs the Debian packages that are not installed yet. apt-get update runs once a
# run of scripts/test-all.sh, not once a stage: a stamp in the build folder names the architectures whose
# lists it fetched (in the last six hours), so that a stage that adds an architecture fetches them again.
# Stages that run side by side take turns here: apt-get update does not wait for another's lock on the lists.
need_packages() {
    [ -z "$(missing_of "$@")" ] && return 0
    with_apt_lock install_missing "$@"
}
# with_apt_lock COMMAND...: runs COMMAND while no other stage of this run changes dpkg's or apt's state.
with_apt_lock() {
    local lock=${KORAX_BUILD:-${TMPDIR:-/tmp}}/.apt-lock fd status=0
    mkdir -p "$(dirname "$lock")"
    exec {fd}>"$lock"
    flock "$fd"
    "$@" || status=$?
    exec {fd}>&-
    return "$status"
}
# need_architecture ARCH: ARCH known to dpkg, for multiarch packages of it; apt's lists are fetched again at
# the next install.
need_architecture() {
    [ "$1" = "$(dpkg --print-architecture)" ] && return 0
    dpkg --print-foreign-architectures | grep -x -- "$1" >/dev/null && return 0
    with_apt_lock dpkg --add-architecture "$1"
    unset KORAX_APT_UPDATED
}
# need_lists_for PACKAGE: apt's lists fetched again when they do not know PACKAGE (one of an architecture
# added since the last fetch).
need_lists_for() {
    apt-cache show "$1" >/dev/null 2>&1 || with_apt_lock apt-get update -qq -o DPkg::Lock::Timeout=900
}
# halt_tools: the package that gives /sbin/poweroff and /sbin/shutdown, on a root that has neither (a
# container's): the README's examples name them, and the pages test checks those examples as written. Empty
# where an init system gives them, so that no init system is ever swapped for another.
halt_tools() {
    [ -e /sbin/poweroff ] && [ -e /sbin/shutdown ] || echo systemd-sysv
}
# missing_of PKG...: those of the packages that are not installed, a line each.
missing_of() {
    local p
    for p in "$@"; do
        [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = 'install ok installed' ] || echo "$p"
    done
}
# install_missing PKG...: need_packages' work, once it holds the lock (another stage may have installed some).
install_missing() {
    local missing=() archs stamp=${KORAX_BUILD:-}/apt-lists-fetched
    mapfile -t missing < <(missing_of "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
        return 1
    fi
    archs="$(dpkg --print-architecture) $(dpkg --print-foreign-architectures | tr '\n' ' ')"
    if [ -z "${KORAX_APT_UPDATED:-}" ] && { [ -z "${KORAX_BUILD:-}" ] || [ -z "$(find "$stamp" -mmin -360 2>/dev/null)" ] ||
        [ "$(cat "$stamp")" != "$archs" ]; }; then
        apt-get update -qq -o DPkg::Lock::Timeout=900 || return 1
        if [ -n "${KORAX_BUILD:-}" ]; then mkdir -p "$KORAX_BUILD" && echo "$archs" >"$stamp"; fi
    fi
    export KORAX_APT_UPDATED=1
    # Another apt-get on the machine holds dpkg's lock for a while: wait for it rather than fail the stage.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=900 \
        "${missing[@]}" >/dev/null || return 1
}
