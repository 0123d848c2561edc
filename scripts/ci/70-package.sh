#!/usr/bin/env bash
# The .deb for amd64, arm64 and armhf: built by CPack, checked by lintian, its unit by systemd-analyze,
# and the amd64 one installed, upgraded, removed and purged inside a throwaway Debian root under the
# build tree. Nothing here installs the package on this host or talks to the host's systemd.
# KORAX_PACKAGE_ARCHS="amd64" limits the builds; KORAX_DEBIAN_MIRROR overrides the mirror debootstrap uses.
set -euo pipefail
. "$KORAX_ROOT/scripts/lib/apt.sh"

host_arch=$(dpkg --print-architecture)
archs=${KORAX_PACKAGE_ARCHS:-amd64 arm64 armhf}
declare -A triplet=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [amd64]=x86_64-linux-gnu)
declare -A machine=([arm64]=AArch64 [armhf]=ARM [amd64]=X86-64)

for arch in $archs; do
    if [ "$arch" != "$host_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
        unset KORAX_APT_UPDATED
    fi
done
# nut-server: its driver unit, against which the package's drop-in is verified.
packages=(build-essential cmake dpkg-dev fakeroot lintian man-db systemd debootstrap binutils libi2c-dev nut-server)
for arch in $archs; do
    [ "$arch" = "$host_arch" ] && continue
    packages+=("g++-${triplet[$arch]}" "libi2c-dev:$arch" "libc6:$arch" "libstdc++6:$arch")
done
need_packages "${packages[@]}"

out=$KORAX_BUILD/debs
mkdir -p "$out"
failures=0
ok() { echo "ok - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...: one named assertion
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}

# ---- build: the daemon alone, with Debian's hardening flags, no tests and no stand-ins ----
build_deb() {
    local arch=$1 build=$KORAX_BUILD/package-$1 toolchain=()
    [ "$arch" != "$host_arch" ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$KORAX_ROOT/cmake/toolchains/${triplet[$arch]}.cmake")
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(DEB_HOST_ARCH=$arch dpkg-buildflags --get CXXFLAGS) $(DEB_HOST_ARCH=$arch dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS="$(DEB_HOST_ARCH=$arch dpkg-buildflags --get LDFLAGS)" \
        cmake --fresh -S "$KORAX_ROOT" -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DKORAX_BUILD_SIM=OFF -DKORAX_DEB_ARCH="$arch" >/dev/null
    cmake --build "$build" -j2 >/dev/null
    rm -f "$build"/*.deb
    (cd "$build" && cpack >/dev/null)
    cp "$build"/koraxmonitor_*_"$arch".deb "$out/"
}

# The sample settings must parse as the daemon reads them: key=value lines, nothing trimmed.
settings_are_safe() {
    local file=$1 sleep turnoff logfile
    [ -s "$file" ] && [ "$(tail -c1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || return 1
    ! grep -q $'\r' "$file" || return 1
    ! grep -qv '^[A-Za-z_]*=[^ "\\]' "$file" || return 1     # no stray lines, no spaces or quotes at "="
    [ "$(cut -d= -f1 "$file" | sort | uniq -d)" = "" ] || return 1
    ! grep -qE '^(PRI_POW|SEC_POW|BAT_LOW|ShutDownScript)=' "$file" || return 1
    sleep=$(sed -n 's/^Sleep=//p' "$file")
    turnoff=$(sed -n 's/^TurnOffTime=//p' "$file")
    logfile=$(sed -n 's/^Logfile=//p' "$file")
    [[ $sleep =~ ^[1-9][0-9]*$ && $turnoff =~ ^[1-9][0-9]*$ && $logfile == /var/log/?* ]]
}

# ---- what a .deb holds, for every architecture ----
check_deb() {
    local arch=$1 deb x listing
    deb=$(ls "$out"/koraxmonitor_*_"$arch".deb)
    x=$KORAX_BUILD/package-$arch/unpacked
    rm -rf "$x" && mkdir -p "$x" && dpkg-deb -x "$deb" "$x"
    listing=$(dpkg-deb -c "$deb")
    check "$arch: Architecture field" [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ]
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    check "$arch: Depends has libi2c0 and the C++ runtime from shlibdeps ($depends)" \
        bash -c 'grep -q "libi2c0 (" <<<"$1" && grep -q "libstdc++6 (" <<<"$1"' _ "$depends"
    for entry in "-rwxr-xr-x root/root ./usr/sbin/koraxmonitor" \
                 "-rw-r--r-- root/root ./usr/share/koraxmonitor/config.korax" \
                 "-rw-r--r-- root/root ./lib/systemd/system/koraxmonitor.service" \
                 "-rw-r--r-- root/root ./etc/logrotate.d/koraxmonitor" \
                 "-rw-r--r-- root/root ./usr/share/man/man8/koraxmonitor.8.gz" \
                 "-rw-r--r-- root/root ./usr/share/man/man5/config.korax.5.gz" \
                 "-rw-r--r-- root/root ./usr/share/doc/koraxmonitor/copyright" \
                 "-rw-r--r-- root/root ./lib/systemd/system/nut-driver@koraxmonitor.service.d/koraxmonitor.conf" \
                 "-rw-r--r-- root/root ./usr/share/doc/koraxmonitor/examples/nut/ups.conf" \
                 "-rw-r--r-- root/root ./usr/share/doc/koraxmonitor/examples/nut/upsd.conf" \
                 "-rw-r--r-- root/root ./usr/share/doc/koraxmonitor/examples/nut/upsd.users" \
                 "-rw-r--r-- root/root ./usr/share/doc/koraxmonitor/examples/nut/nut.conf" \
                 "-rw-r--r-- root/root ./usr/share/doc/koraxmonitor/examples/nut/upsmon.conf"; do
        local mode owner file
        read -r mode owner file <<<"$entry"
        check "$arch: $file, $mode $owner" \
            awk -v m="$mode" -v o="$owner" -v f="$file" '$1 == m && $2 == o && $6 == f { hit = 1 } END { exit !hit }' <<<"$listing"
    done
    check "$arch: Suggests nut-server" bash -c 'grep -qw nut-server <<<"$1"' _ "$(dpkg-deb -f "$deb" Suggests)"
    check "$arch: no test binaries or stand-ins" bash -c '! grep -qE "test|-sim|simboard" <<<"$1"' _ "$listing"
    check "$arch: conffiles list the settings and the logrotate snippet" \
        bash -c 'dpkg-deb --ctrl-tarfile "$1" | tar -xO ./conffiles | sort | diff -q - <(printf "%s\n" /etc/logrotate.d/koraxmonitor /usr/share/koraxmonitor/config.korax) >/dev/null' _ "$deb"
    check "$arch: the daemon is a ${machine[$arch]} binary" \
        bash -c 'readelf -h "$1" | grep -q "Machine:.*$2"' _ "$x/usr/sbin/koraxmonitor" "${machine[$arch]}"
    if [ "$arch" = armhf ]; then
        check "armhf: hard-float ABI" bash -c 'readelf -h "$1" | grep -q "hard-float ABI"' _ "$x/usr/sbin/koraxmonitor"
    fi
    check "$arch: sample settings are plain key=value with safe values" settings_are_safe "$x/usr/share/koraxmonitor/config.korax"
    check "$arch: logrotate snippet rotates the sample Logfile without copytruncate" \
        bash -c 'grep -q "^$(sed -n "s/^Logfile=//p" "$1") {" "$2" && ! grep -q copytruncate "$2"' _ \
        "$x/usr/share/koraxmonitor/config.korax" "$x/etc/logrotate.d/koraxmonitor"
    echo "--- lintian $arch"
    check "$arch: lintian shows no errors or warnings" lintian --fail-on error,warning "$deb"
}

# ---- the unit: systemd's own check, against the unpacked package and the host's stock units ----
verify_unit() {
    local x=$KORAX_BUILD/package-$1/unpacked report
    cp -an /lib/systemd/system/. "$x/lib/systemd/system/"
    report=$(systemd-analyze verify --man=no --root="$x" koraxmonitor.service 2>&1) || true
    check "systemd-analyze verify koraxmonitor.service is clean${report:+: $report}" [ -z "$report" ]
    local unit=$x/lib/systemd/system/koraxmonitor.service
    check "unit: foreground daemon, restarted, after the modules, stopped by SIGTERM" bash -c '
        grep -qx "Type=simple" "$1" && grep -qx "ExecStart=/usr/sbin/koraxmonitor" "$1" &&
        grep -qx "Restart=always" "$1" && grep -qx "After=systemd-modules-load.service" "$1" &&
        grep -qx "KillSignal=SIGTERM" "$1" && grep -qx "WantedBy=multi-user.target" "$1"' _ "$unit"
    check "unit: a runtime folder for the NUT status file, which NUT's driver (user nut) can read" bash -c '
        grep -qx "RuntimeDirectory=koraxmonitor" "$1" && grep -qx "RuntimeDirectoryMode=0755" "$1"' _ "$unit"
    # The drop-in on Debian's own nut-driver@.service (from the host's nut-server), as systemd would merge them.
    local nut_report
    nut_report=$(SYSTEMD_UNIT_PATH="$x/lib/systemd/system:" systemd-analyze verify --man=no nut-driver@koraxmonitor.service 2>&1) || true
    check "systemd-analyze verify nut-driver@koraxmonitor.service with the drop-in is clean${nut_report:+: $nut_report}" \
        [ -z "$nut_report" -a -f /lib/systemd/system/nut-driver@.service ]
    for page in man8/koraxmonitor.8.gz man5/config.korax.5.gz; do
        check "man page $page renders without warnings" \
            bash -c '[ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)" ]' _ "$x/usr/share/man/$page"
    done
}

# ---- cmake --install from source: the same layout, and an edited settings file left alone ----
source_install_checks() {
    local build=$KORAX_BUILD/package-$host_arch dest=$KORAX_BUILD/package-$host_arch/destdir f
    rm -rf "$dest"
    check "cmake --install into a staging folder" bash -c 'DESTDIR="$2" cmake --install "$1" >/dev/null' _ "$build" "$dest"
    for f in usr/sbin/koraxmonitor usr/share/koraxmonitor/config.korax lib/systemd/system/koraxmonitor.service \
             etc/logrotate.d/koraxmonitor usr/share/man/man8/koraxmonitor.8.gz usr/share/man/man5/config.korax.5.gz \
             usr/lib/modules-load.d/koraxmonitor.conf lib/systemd/system/nut-driver@koraxmonitor.service.d/koraxmonitor.conf \
             usr/share/doc/koraxmonitor/examples/nut/ups.conf usr/share/doc/koraxmonitor/examples/nut/upsmon.conf; do
        check "cmake --install: /$f" [ -f "$dest/$f" ]
    done
    printf 'Sleep=9\n' >"$dest/usr/share/koraxmonitor/config.korax"
    DESTDIR="$dest" cmake --install "$build" >/dev/null
    check "cmake --install again keeps an edited settings file" [ "$(cat "$dest/usr/share/koraxmonitor/config.korax")" = Sleep=9 ]
}

# ---- throwaway root: debootstrap once (cached), then a fresh copy for every run ----
mounted_under() { grep -q " $1[/ ]" /proc/mounts; }
fresh_root() {
    local cache=$KORAX_BUILD/cache codename tarball
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # The root has systemd installed, as a Pi has, but it never runs there.
    local include=libi2c0,systemd
    tarball=$cache/debootstrap-$codename-$host_arch-${include//,/-}.tar
    mkdir -p "$cache"
    if [ ! -s "$tarball" ]; then
        local mirror=${KORAX_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' \
            "Codename: $codename" 'Component: main' "Architecture: $host_arch" | sort -u | head -n1)}
        [ -n "$mirror" ] || { echo "no apt source for $codename main; set KORAX_DEBIAN_MIRROR"; return 1; }
        local tmp=$cache/debootstrap-tmp
        mounted_under "$tmp" && { echo "$tmp still has mounts; not touching it"; return 1; }
        rm -rf "$tmp"
        echo "--- debootstrap $codename into $tmp (cached afterwards)"
        # A private mount namespace: the /proc and /sys that debootstrap mounts vanish with it.
        unshare --mount --propagation private \
            debootstrap --variant=minbase --include="$include" "$codename" "$tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
            { tail -n 20 "$cache/debootstrap.log"; return 1; }
        tar -C "$tmp" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
        rm -rf "$tmp"
    fi
    mounted_under "$ROOT" && { echo "$ROOT still has mounts; not touching it"; return 1; }
    rm -rf "$ROOT" && mkdir -p "$ROOT" && tar -C "$ROOT" -xf "$tarball"
    # Services may never start here: policy-rc.d refuses every start, and systemctl is recorded; only its
    # offline work on unit files (--root=, is-enabled) reaches the real one.
    printf '#!/bin/sh\necho "policy-rc.d $*" >> /var/log/korax-calls\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
    mv "$ROOT/usr/bin/systemctl" "$ROOT/usr/bin/systemctl.real" || return 1
    cat >"$ROOT/usr/bin/systemctl" <<'STUB'
#!/bin/sh
echo "systemctl $*" >> /var/log/korax-calls
case " $* " in
*" --root="* | *" is-enabled "*) exec /usr/bin/systemctl.real "$@" ;;
esac
exit 0
STUB
    chmod 755 "$ROOT/usr/sbin/policy-rc.d" "$ROOT/usr/bin/systemctl"
    : >"$ROOT/var/log/korax-calls"
}
in_root() { unshare --mount --propagation private chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@" </dev/null; }
calls() { cat "$ROOT/var/log/korax-calls"; }
# repack SRC VERSION DEST [SETTINGS]: the same package under another version, optionally with other defaults.
repack() {
    local d
    d=$(mktemp -d "$KORAX_BUILD/repack.XXXXXX")
    dpkg-deb -R "$1" "$d/pkg"
    sed -i "s/^Version: .*/Version: $2/" "$d/pkg/DEBIAN/control"
    if [ -n "${4:-}" ]; then
        printf '%s' "$4" >"$d/pkg/usr/share/koraxmonitor/config.korax"
        (cd "$d/pkg" && find . -type f ! -path './DEBIAN/*' -printf '%P\n' | sort | xargs md5sum >DEBIAN/md5sums)
    fi
    dpkg-deb --root-owner-group -b "$d/pkg" "$3" >/dev/null
    rm -rf "$d"
}

install_checks() {
    local deb settings=usr/share/koraxmonitor/config.korax wants=etc/systemd/system/multi-user.target.wants/koraxmonitor.service
    deb=$(ls "$out"/koraxmonitor_*_"$host_arch".deb)
    ROOT=$KORAX_BUILD/pkgroot
    fresh_root || { fail "throwaway root could not be made"; return; }
    local version
    version=$(dpkg-deb -f "$deb" Version)
    cp "$deb" "$ROOT/tmp/v1.deb"
    repack "$deb" "$version+upgrade1" "$ROOT/tmp/v2.deb"
    local new_defaults=$'Logfile=/var/log/koraxmonitor.log\nSleep=10\nTurnOffTime=300\n'
    repack "$deb" "$version+upgrade2" "$ROOT/tmp/v3.deb" "$new_defaults"

    echo "--- install into $ROOT (no systemd running there)"
    check "install: dpkg -i succeeds with the dependencies of a minimal system" in_root dpkg -i /tmp/v1.deb
    check "install: package is installed" bash -c '[ "$(chroot "$1" dpkg-query -W -f="\${Status}" koraxmonitor)" = "install ok installed" ]' _ "$ROOT"
    check "install: daemon 0755 root:root" [ "$(stat -c '%a %U:%G' "$ROOT/usr/sbin/koraxmonitor")" = "755 root:root" ]
    check "install: settings 0644 root:root" [ "$(stat -c '%a %U:%G' "$ROOT/$settings")" = "644 root:root" ]
    check "install: every library the daemon needs is there" bash -c '! chroot "$1" ldd /usr/sbin/koraxmonitor | grep -q "not found"' _ "$ROOT"
    check "install: dpkg records the settings as a conffile" \
        bash -c 'chroot "$1" dpkg-query -W -f="\${Conffiles}" koraxmonitor | grep -q "^ /usr/share/koraxmonitor/config.korax [0-9a-f]\{32\}$"' _ "$ROOT"
    check "install: unit enabled for multi-user.target" [ "$(readlink "$ROOT/$wants")" = /lib/systemd/system/koraxmonitor.service ]
    check "install: systemd was asked for nothing but the enabling ($(calls | tr '\n' ';'))" \
        bash -c '! grep -v -- "--root=/ .*preset koraxmonitor.service" "$1" | grep -q .' _ "$ROOT/var/log/korax-calls"

    echo "--- upgrade with an edited settings file"
    local edited=$'Logfile=/var/log/ups-events.log\nSleep=2\nTurnOffTime=90\nSEC_POW=logger on battery\n'
    printf '%s' "$edited" >"$ROOT/$settings"
    check "upgrade: dpkg -i of the next version succeeds" in_root dpkg -i /tmp/v2.deb
    check "upgrade: the edited settings file is kept" [ "$(cat "$ROOT/$settings"; echo x)" = "${edited}x" ]
    check "upgrade: no side copy when the default did not change" bash -c '! ls "$1".dpkg-* 2>/dev/null | grep -q .' _ "$ROOT/$settings"
    check "upgrade: a new default beside the edit is kept aside (--force-confold)" in_root dpkg -i --force-confold /tmp/v3.deb
    check "upgrade: the edit survives a changed default" [ "$(cat "$ROOT/$settings"; echo x)" = "${edited}x" ]
    check "upgrade: the new default waits in config.korax.dpkg-dist" [ "$(cat "$ROOT/$settings.dpkg-dist"; echo x)" = "${new_defaults}x" ]
    check "upgrade: the unit stays enabled" [ -L "$ROOT/$wants" ]

    echo "--- reinstall where systemd runs (policy-rc.d forbids the start)"
    mkdir -p "$ROOT/run/systemd/system"
    : >"$ROOT/var/log/korax-calls"
    check "systemd: reinstall succeeds" in_root dpkg -i --force-confold /tmp/v3.deb
    check "systemd: units reloaded" grep -qx "systemctl --system daemon-reload" "$ROOT/var/log/korax-calls"
    check "systemd: restart asked through policy-rc.d, which refused it" grep -qx "policy-rc.d koraxmonitor.service restart" "$ROOT/var/log/korax-calls"
    check "systemd: nothing started or restarted behind policy-rc.d" bash -c '! grep -qE "^systemctl .*(start|restart)" "$1"' _ "$ROOT/var/log/korax-calls"

    echo "--- remove, then purge"
    : >"$ROOT/var/log/korax-calls"
    check "remove: dpkg -r succeeds" in_root dpkg -r koraxmonitor
    check "remove: stop asked through policy-rc.d" grep -qx "policy-rc.d koraxmonitor.service stop" "$ROOT/var/log/korax-calls"
    check "remove: daemon and unit are gone" bash -c '[ ! -e "$1/usr/sbin/koraxmonitor" ] && [ ! -e "$1/lib/systemd/system/koraxmonitor.service" ]' _ "$ROOT"
    check "remove: the edited settings file stays" [ "$(cat "$ROOT/$settings"; echo x)" = "${edited}x" ]
    check "remove: the unit is masked" [ "$(readlink "$ROOT/etc/systemd/system/koraxmonitor.service")" = /dev/null ]
    printf 'a line\n' >"$ROOT/var/log/koraxmonitor.log"
    check "purge: dpkg -P succeeds" in_root dpkg -P koraxmonitor
    check "purge: settings file gone" [ ! -e "$ROOT/$settings" ]
    check "purge: log file gone" [ ! -e "$ROOT/var/log/koraxmonitor.log" ]
    check "purge: no mask or enable link left" bash -c '[ ! -L "$1/etc/systemd/system/koraxmonitor.service" ] && [ ! -L "$1/$2" ]' _ "$ROOT" "$wants"
    check "purge: dpkg forgot the package" bash -c '! chroot "$1" dpkg-query -W koraxmonitor 2>/dev/null | grep -q .' _ "$ROOT"
}

for arch in $archs; do
    echo "--- build $arch"
    if build_deb "$arch"; then ok "$arch: .deb built"; else fail "$arch: .deb build"; continue; fi
    check_deb "$arch"
done
if [[ " $archs " == *" $host_arch "* ]]; then
    verify_unit "$host_arch"
    source_install_checks
    if [ "$(id -u)" -eq 0 ]; then
        install_checks
    else
        echo "SKIPPED - install and upgrade checks need root for debootstrap and chroot"
    fi
fi
ls -l "$out"
echo "package checks: $failures failed"
[ "$failures" -eq 0 ]
