# SPDX-License-Identifier: MIT
# need_packages PKG...: installs the Debian packages that are not installed yet (apt-get update once a run).
need_packages() {
    local missing=()
    for p in "$@"; do
        [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = 'install ok installed' ] || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
        return 1
    fi
    if [ -z "${KORAX_APT_UPDATED:-}" ]; then
        apt-get update -qq -o DPkg::Lock::Timeout=600 || return 1
        export KORAX_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null || return 1
}
