#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The .deb for amd64, arm64 and armhf: built from debian/ with dpkg-buildpackage as the README says (on the
# host, and across for the Pi's architectures), twice for amd64 to show the build reproducible, checked by
# lintian on the .changes and by the package's autopkgtest in a throwaway root, its unit by systemd-analyze,
# and the amd64 one installed, upgraded (from itself and from the 0.1.0 release, built from its commit with
# the CPack files it had then), removed and purged inside a throwaway Debian root under the build tree.
# Nothing here installs the package on this host or talks to the host's systemd. KORAX_PACKAGE_ARCHS="amd64"
# limits the builds; KORAX_DEBIAN_MIRROR overrides the mirror debootstrap uses; the root file system it makes
# is kept in ${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/debootstrap.
set -Eeuo pipefail
# A command that stops the script names its line.
trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
. "$KORAX_ROOT/scripts/lib/apt.sh"
. "$KORAX_ROOT/scripts/lib/ccache.sh"

host_arch=$(dpkg --print-architecture)
archs=${KORAX_PACKAGE_ARCHS:-amd64 arm64 armhf}
declare -A triplet=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [amd64]=x86_64-linux-gnu)
declare -A machine=([arm64]=AArch64 [armhf]=ARM [amd64]=X86-64)

for arch in $archs; do need_architecture "$arch"; done
# nut-server: its driver unit, against which the package's drop-in is verified. The build dependencies
# come from debian/control below, through apt-get build-dep, as the README has it.
packages=(build-essential dpkg-dev fakeroot debhelper lintian man-db systemd debootstrap binutils nut-server git
          xz-utils autopkgtest ccache)
for arch in $archs; do
    [ "$arch" = "$host_arch" ] && continue
    # dpkg-shlibdeps reads the C++ runtime's symbols from the package of the target architecture.
    packages+=("crossbuild-essential-$arch" "libstdc++6:$arch" "libsystemd-dev:$arch" "libacl1-dev:$arch")
done
need_packages "${packages[@]}"
use_ccache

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

# ---- the source package: debian/changelog's version, the orig tarball from git archive ----
changelog_version=$(dpkg-parsechangelog -l "$KORAX_ROOT/debian/changelog" -S Version)
upstream=${changelog_version%-*}
# dpkg-buildpackage writes beside the tree it builds: every tree is a copy in this folder, so that nothing
# lands in the clone or next to it.
work=$KORAX_BUILD/dpkg
rm -rf "$work" && mkdir -p "$work"
make_source() {
    local tree=$work/src/koraxmonitor-$upstream rev
    mkdir -p "$work/src"
    # The committed tree, with the changes to tracked files not yet committed when there are any.
    rev=$(git -C "$KORAX_ROOT" stash create 2>/dev/null || true)
    git -C "$KORAX_ROOT" archive --prefix="koraxmonitor-$upstream/" "${rev:-HEAD}" | xz -T1 -6 >"$work/src/koraxmonitor_$upstream.orig.tar.xz"
    tar -xJf "$work/src/koraxmonitor_$upstream.orig.tar.xz" -C "$work/src"
    (cd "$work/src" && dpkg-source -b "koraxmonitor-$upstream" >/dev/null)
    rm -rf "$tree"
    dsc=$work/src/koraxmonitor_$changelog_version.dsc
    [ -f "$dsc" ]
}
# unpack_source NAME: a fresh tree from the .dsc in $work/NAME; prints its path.
unpack_source() {
    rm -rf "$work/$1" && mkdir -p "$work/$1"
    (cd "$work/$1" && dpkg-source -x "$dsc" >/dev/null 2>&1) && echo "$work/$1/koraxmonitor-$upstream"
}
# build_deb ARCH TREE [ARGS...]: dpkg-buildpackage in TREE for ARCH, without the tests (stage 10 runs them)
# and two jobs; its log is TREE/../build.log.
build_deb() {
    local arch=$1 tree=$2 cross=()
    shift 2
    [ "$arch" != "$host_arch" ] && cross=(-a "$arch" -Pcross,nocheck) || cross=(-Pnocheck)
    (cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=2" dpkg-buildpackage "${cross[@]}" -us -uc "$@" >../build.log 2>&1) ||
        { tail -n 30 "$tree/../build.log"; return 1; }
}

# readme_command PREFIX: the README's command line (a line of an indented block) that begins with PREFIX, as
# the owner reads it, without its comment and without sudo (this runs as root). Empty when the README has
# none: the caller fails then, since the page and CI would have parted.
readme_command() {
    sed -n 's|^    \(sudo \)\{0,1\}\('"$1"'[^#]*\).*|\2|p' "$KORAX_ROOT/README.md" | head -n 1 | sed 's/ *$//'
}
# readme_build ARCH TREE: the README's build of the package in TREE, the Pi's route for the host's
# architecture and the PC's route across (its arm64 taken for ARCH), as written there, without the tests.
readme_build() {
    local arch=$1 tree=$2 deps build
    if [ "$arch" = "$host_arch" ]; then
        deps=$(readme_command "apt-get build-dep ./")
        build=$(readme_command "dpkg-buildpackage -us")
    else
        deps=$(readme_command "apt-get build-dep -a arm64 ")
        build=$(readme_command "dpkg-buildpackage -a arm64 ")
        deps=${deps//arm64/$arch} build=${build//arm64/$arch}
    fi
    [ -n "$deps" ] && [ -n "$build" ] || { echo "the README has no build-dep or dpkg-buildpackage line for $arch"; return 1; }
    echo "--- the README's route for $arch: $deps; $build"
    (cd "$tree" && DEBIAN_FRONTEND=noninteractive eval "$deps -y -qq" >/dev/null &&
        DEB_BUILD_OPTIONS="nocheck parallel=2" eval "$build" >../build.log 2>&1) ||
        { tail -n 30 "$tree/../build.log" 2>/dev/null; return 1; }
}

# readme_block START: the command lines of the README's first indented block after the line that begins
# with START, as the owner types them: without sudo, the comments and the lines that are only comments.
readme_block() {
    awk -v start="$1" '
        !found { if (index($0, start) == 1) found = 1; next }
        /^    / { inside = 1; print; next }
        inside { exit }
    ' "$KORAX_ROOT/README.md" | sed -e 's/^    //' -e 's/^sudo //' -e 's/&& sudo /\&\& /g' -e 's/ *#.*//' -e 's/ *$//' | grep -v '^$' || true
}
# readme_on_host LINE: one of the README's apt-get lines, run here as written, answered "yes".
readme_on_host() {
    DEBIAN_FRONTEND=noninteractive eval "$1 -y -qq -o DPkg::Lock::Timeout=900" >/dev/null
}

# readme_cross_setup ARCH: the README's lines before its cross build, their arm64 taken for ARCH: the
# architecture added to dpkg (its apt-get update only while apt has no lists for it: they are the same
# lists), the cross compiler installed. A line there that this knows nothing of fails.
readme_cross_setup() {
    local arch=$1 line lines=0
    while IFS= read -r line; do
        lines=$((lines + 1))
        line=${line//arm64/$arch}
        case $line in
            "dpkg --add-architecture $arch && apt-get update")
                dpkg --add-architecture "$arch" || return 1
                apt-cache show "libi2c-dev:$arch" >/dev/null 2>&1 || apt-get update -qq -o DPkg::Lock::Timeout=900 || return 1
                ;;
            "apt-get install "*) readme_on_host "$line" || { echo "the README's $line failed"; return 1; } ;;
            "apt-get build-dep "* | "dpkg-buildpackage "*) ;;  # readme_build runs these
            *) echo "a line of the README's cross route that CI does not run: $line"; return 1 ;;
        esac
    done < <(readme_block "**Or build it on a Debian PC for the Pi**")
    [ "$lines" -gt 0 ] || { echo "the README has no cross route"; return 1; }
    echo "--- the README's setup for $arch: $lines lines"
}

# The 0.1.0 release, which kept its settings as a conffile in /usr/share/koraxmonitor: built from its commit
# with the CPack files of that time, once (kept in the cache folder), for the upgrade that its users will make.
release_commit=1bc1b30
build_release() {
    local at=${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/release-$release_commit
    ls "$at"/koraxmonitor_0.1.0-*_"$host_arch".deb >/dev/null 2>&1 && return 0
    git -C "$KORAX_ROOT" cat-file -e "$release_commit^{commit}" 2>/dev/null || return 1
    rm -rf "$at" && mkdir -p "$at/source"
    git -C "$KORAX_ROOT" archive "$release_commit" | tar -x -C "$at/source" || return 1
    (
        export DEB_BUILD_MAINT_OPTIONS=hardening=+all
        CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
            cmake -S "$at/source" -B "$at/build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
            -DBUILD_TESTING=OFF -DKORAX_BUILD_SIM=OFF >/dev/null
        cmake --build "$at/build" -j2 >/dev/null
        cd "$at/build" && cpack >/dev/null
    ) || return 1
    cp "$at"/build/koraxmonitor_*_"$host_arch".deb "$at/" && rm -rf "$at/source" "$at/build"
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
                 "-rwxr-xr-x root/root ./usr/bin/koraxctl" \
                 "-rwxr-xr-x root/root ./lib/systemd/system-shutdown/koraxmonitor" \
                 "-rw-r--r-- root/root ./etc/koraxmonitor/config.korax" \
                 "-rw-r--r-- root/root ./lib/systemd/system/koraxmonitor.service" \
                 "-rw-r--r-- root/root ./etc/logrotate.d/koraxmonitor" \
                 "-rw-r--r-- root/root ./usr/share/man/man8/koraxmonitor.8.gz" \
                 "-rw-r--r-- root/root ./usr/share/man/man5/config.korax.5.gz" \
                 "-rw-r--r-- root/root ./usr/share/doc/koraxmonitor/copyright" \
                 "-rw-r--r-- root/root ./usr/share/doc/koraxmonitor/changelog.Debian.gz" \
                 "-rw-r--r-- root/root ./usr/lib/modules-load.d/koraxmonitor.conf" \
                 "-rw-r--r-- root/root ./usr/share/bash-completion/completions/koraxctl" \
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
    # postinst makes the link at the daemon's path once the settings are in /etc; dpkg must not unpack one
    # over the settings of 0.1.0 before they are.
    check "$arch: nothing shipped under /usr/share/koraxmonitor (postinst makes the link)" \
        bash -c '! grep -q "usr/share/koraxmonitor" <<<"$1"' _ "$listing"
    check "$arch: a -dbgsym package beside it" [ -f "$(dirname "$deb")/koraxmonitor-dbgsym_$(dpkg-deb -f "$deb" Version)_$arch.deb" ]
    check "$arch: no test binaries or stand-ins" bash -c '! grep -qE "test|-sim|simboard" <<<"$1"' _ "$listing"
    check "$arch: conffiles list the settings in /etc and the logrotate snippet, nothing under /usr" \
        bash -c 'dpkg-deb --ctrl-tarfile "$1" | tar -xO ./conffiles | sort | diff -q - <(printf "%s\n" /etc/koraxmonitor/config.korax /etc/logrotate.d/koraxmonitor) >/dev/null' _ "$deb"
    check "$arch: the daemon is a ${machine[$arch]} binary" \
        bash -c 'readelf -h "$1" | grep -q "Machine:.*$2"' _ "$x/usr/sbin/koraxmonitor" "${machine[$arch]}"
    if [ "$arch" = armhf ]; then
        check "armhf: hard-float ABI" bash -c 'readelf -h "$1" | grep -q "hard-float ABI"' _ "$x/usr/sbin/koraxmonitor"
    fi
    check "$arch: sample settings are plain key=value with safe values" settings_are_safe "$x/etc/koraxmonitor/config.korax"
    check "$arch: logrotate snippet rotates the sample Logfile without copytruncate" \
        bash -c 'grep -q "^$(sed -n "s/^Logfile=//p" "$1") {" "$2" && ! grep -q copytruncate "$2"' _ \
        "$x/etc/koraxmonitor/config.korax" "$x/etc/logrotate.d/koraxmonitor"
    # One version, debian/changelog's, on the package, the man pages and koraxctl.
    local version=$upstream
    check "$arch: the package's version is debian/changelog's ($changelog_version)" \
        [ "$(dpkg-deb -f "$deb" Version)" = "$changelog_version" ]
    for page in man8/koraxmonitor.8.gz man5/config.korax.5.gz man1/koraxctl.1.gz; do
        check "$arch: $page shows version $version and a date" \
            bash -c 'zcat "$1" | grep -qE "^\.TH [A-Z.]+ [158] \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"koraxmonitor $2\""' _ \
            "$x/usr/share/man/$page" "$version"
    done
    if [ "$arch" = "$host_arch" ]; then
        check "$arch: koraxctl --version says $version" bash -c '[ "$("$1" --version)" = "koraxctl $2" ]' _ \
            "$x/usr/bin/koraxctl" "$version"
    fi
    # The copyright file in Debian's machine-readable form, with the licence text of LICENSE.
    check "$arch: the copyright file names the MIT (Expat) licence, with the text of LICENSE" bash -c '
        f=$1/usr/share/doc/koraxmonitor/copyright
        head -1 "$f" | grep -q "^Format: .*copyright-format/1.0/" && grep -qx "License: Expat" "$f" &&
        diff -q <(awk "/^License: Expat\$/ { n++; next } n == 2" "$f" | sed "s/^ //; s/^\.\$//") <(tail -n +5 "$2") >/dev/null' \
        _ "$x" "$KORAX_ROOT/LICENSE"
    echo "--- lintian $arch"
    local report changes
    changes=$(ls "$out"/koraxmonitor_*_"$arch".changes)
    # Overridden tags are shown too (O:), but only errors and warnings fail.
    report=$(lintian --show-overrides "$changes" 2>&1 | grep -v '^running with root privileges' || true)
    if grep -qE '^Skipping |^No packages selected' <<<"$report"; then
        fail "$arch: lintian read $(basename "$changes"): $report"
    elif ! grep -q '^[EW]: ' <<<"$report"; then
        ok "$arch: lintian on $(basename "$changes") shows no errors or warnings"
    else
        fail "$arch: lintian on $(basename "$changes") shows no errors or warnings: $report"
    fi
    check "$arch: no lintian tag about conffiles, overridden or not${report:+ ($report)}" bash -c '! grep -qi conffile <<<"$1"' _ "$report"
}

# ---- the unit: systemd's own check, against the unpacked package and the host's stock units ----
verify_unit() {
    local x=$KORAX_BUILD/package-$1/unpacked report
    cp -an /lib/systemd/system/. "$x/lib/systemd/system/"
    # The reload runs the shell's own kill: /bin/sh is essential on every Debian system, not in the package.
    mkdir -p "$x/bin" && cp -L /bin/sh "$x/bin/sh"
    report=$(systemd-analyze verify --man=no --root="$x" koraxmonitor.service 2>&1) || true
    check "systemd-analyze verify koraxmonitor.service is clean${report:+: $report}" [ -z "$report" ]
    local unit=$x/lib/systemd/system/koraxmonitor.service
    check "unit: foreground daemon, restarted, after the modules, stopped by SIGTERM" bash -c '
        grep -qx "Type=simple" "$1" && grep -qx "ExecStart=/usr/sbin/koraxmonitor" "$1" &&
        grep -qx "Restart=always" "$1" && grep -qx "After=systemd-modules-load.service" "$1" &&
        grep -qx "KillSignal=SIGTERM" "$1" && grep -qx "WantedBy=multi-user.target" "$1"' _ "$unit"
    check "unit: koraxctl check of the daemon's settings before the start, which no finding stops" \
        grep -qx -- "ExecStartPre=-/usr/bin/koraxctl check --quiet /usr/share/koraxmonitor/config.korax" "$unit"
    check "unit: a runtime folder for the NUT status file, which NUT's driver (user nut) can read" bash -c '
        grep -qx "RuntimeDirectory=koraxmonitor" "$1" && grep -qx "RuntimeDirectoryMode=0755" "$1"' _ "$unit"
    # The drop-in on Debian's own nut-driver@.service (from the host's nut-server), as systemd would merge them.
    local nut_report
    nut_report=$(SYSTEMD_UNIT_PATH="$x/lib/systemd/system:" systemd-analyze verify --man=no nut-driver@koraxmonitor.service 2>&1) || true
    check "systemd-analyze verify nut-driver@koraxmonitor.service with the drop-in is clean${nut_report:+: $nut_report}" \
        [ -z "$nut_report" -a -f /lib/systemd/system/nut-driver@.service ]
    for page in man8/koraxmonitor.8.gz man5/config.korax.5.gz man1/koraxctl.1.gz; do
        check "man page $page renders without warnings" \
            bash -c '[ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)" ]' _ "$x/usr/share/man/$page"
    done
}

# ---- cmake --install from source: the same layout; settings that are there are kept, old ones moved to /etc ----
source_install_checks() {
    local build=$host_tree/obj-${triplet[$host_arch]} dest=$KORAX_BUILD/package-$host_arch/destdir f
    local read=usr/share/koraxmonitor/config.korax edit=etc/koraxmonitor/config.korax
    rm -rf "$dest"
    check "cmake --install into a staging folder" bash -c 'DESTDIR="$2" cmake --install "$1" >/dev/null' _ "$build" "$dest"
    for f in usr/sbin/koraxmonitor usr/bin/koraxctl lib/systemd/system-shutdown/koraxmonitor "$edit" lib/systemd/system/koraxmonitor.service \
             etc/logrotate.d/koraxmonitor usr/share/man/man8/koraxmonitor.8.gz usr/share/man/man5/config.korax.5.gz \
             usr/lib/modules-load.d/koraxmonitor.conf lib/systemd/system/nut-driver@koraxmonitor.service.d/koraxmonitor.conf \
             usr/share/doc/koraxmonitor/examples/nut/ups.conf usr/share/doc/koraxmonitor/examples/nut/upsmon.conf \
             usr/share/man/man1/koraxctl.1 usr/share/bash-completion/completions/koraxctl usr/share/doc/koraxmonitor/copyright; do
        check "cmake --install: /$f" [ -f "$dest/$f" ]
    done
    check "cmake --install: /$read is a link to /$edit" [ "$(readlink "$dest/$read")" = "/$edit" ]
    printf 'Sleep=9\n' >"$dest/$edit"
    DESTDIR="$dest" cmake --install "$build" >/dev/null
    check "cmake --install again keeps an edited settings file and the link" \
        [ "$(cat "$dest/$edit")|$(readlink "$dest/$read")" = "Sleep=9|/$edit" ]
    # What a source install of 0.1.0 left: the settings as a plain file at the daemon's path.
    rm -rf "$dest/etc/koraxmonitor" "$dest/$read" && printf 'Sleep=7\n' >"$dest/$read"
    DESTDIR="$dest" cmake --install "$build" >/dev/null
    check "cmake --install over a 0.1.0 install moves its settings to /$edit and links them" \
        [ "$(cat "$dest/$edit")|$(readlink "$dest/$read")" = "Sleep=7|/$edit" ]
}

# ---- throwaway root: debootstrap once (cached), then a fresh copy for every run ----
mounted_under() { grep -q " $1[/ ]" /proc/mounts; }
fresh_root() {
    local cache=${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/debootstrap codename tarball
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # The root has systemd installed, as a Pi has, but it never runs there.
    local include=libi2c0,systemd
    tarball=$cache/debootstrap-$codename-$host_arch-${include//,/-}.tar
    mkdir -p "$cache"
    if [ ! -s "$tarball" ]; then
        local mirror=${KORAX_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' \
            "Codename: $codename" 'Component: main' "Architecture: $host_arch" | sort -u | sed -n 1p)}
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
        printf '%s' "$4" >"$d/pkg/etc/koraxmonitor/config.korax"
        (cd "$d/pkg" && find . -type f ! -path './DEBIAN/*' -printf '%P\n' | sort | xargs md5sum >DEBIAN/md5sums)
    fi
    dpkg-deb --root-owner-group -b "$d/pkg" "$3" >/dev/null
    rm -rf "$d"
}
# dpkg_in_root ARGS...: dpkg inside the root; its output is shown and kept in $dpkg_output for the checks after it.
dpkg_in_root() {
    local status=0
    dpkg_output=$(in_root dpkg "$@" 2>&1) || status=$?
    printf '%s\n' "$dpkg_output"
    return $status
}
printed() { grep -qF -- "$1" <<<"$dpkg_output"; }
# check_in_root ARGS...: koraxctl check --quiet inside the root; its findings are kept in $findings.
check_in_root() {
    local status=0
    findings=$(in_root koraxctl check --quiet "$@" 2>&1) || status=$?
    return $status
}
# Every path in the root but those that dpkg's own records, the stubs' record and the packages to install
# keep: a purge must bring back exactly this list.
root_files() {
    (cd "$ROOT" && find . \( -path ./tmp -o -path ./var/lib/dpkg \) -prune -o ! -path ./var/log/korax-calls -print | sort)
}
left_over() {  # left_over BEFORE: the paths that differ from BEFORE, and what dpkg still has of the package
    diff <(printf '%s\n' "$1") <(root_files) | grep '^[<>]' || true
    ls "$ROOT"/var/lib/dpkg/info/koraxmonitor.* 2>/dev/null || true
}
purge_leaves_nothing() {  # purge_leaves_nothing WHEN BEFORE
    check "$1: dpkg -P succeeds" dpkg_in_root -P koraxmonitor
    local rest
    rest=$(left_over "$2")
    check "$1: the purge leaves nothing behind${rest:+: $rest}" [ -z "$rest" ]
}
conffiles_are() {  # conffiles_are 'PATH[ obsolete]'...: what dpkg records as the package's conffiles, exactly
    [ "$(chroot "$ROOT" dpkg-query -W -f='${Conffiles}\n' koraxmonitor | awk 'NF { print $1, ($3 == "obsolete" ? "obsolete" : "") }' | sort)" = \
      "$(printf '%s\n' "$@" | awk '{ print $1, $2 }' | sort)" ]
}

install_checks() {
    local deb release settings=etc/koraxmonitor/config.korax read=usr/share/koraxmonitor/config.korax
    local wants=etc/systemd/system/multi-user.target.wants/koraxmonitor.service shipped before
    deb=$(ls "$out"/koraxmonitor_*_"$host_arch".deb)
    shipped=$(cat "$KORAX_BUILD/package-$host_arch/unpacked/$settings")
    ROOT=$KORAX_BUILD/pkgroot
    fresh_root || { fail "throwaway root could not be made"; return; }
    local version
    version=$(dpkg-deb -f "$deb" Version)
    cp "$deb" "$ROOT/tmp/v1.deb"
    repack "$deb" "$version+upgrade1" "$ROOT/tmp/v2.deb"
    local new_defaults=$'Logfile=/var/log/koraxmonitor.log\nSleep=10\nTurnOffTime=300\n'
    repack "$deb" "$version+upgrade2" "$ROOT/tmp/v3.deb" "$new_defaults"
    before=$(root_files)

    echo "--- install into $ROOT (no systemd running there)"
    check "install: dpkg -i succeeds with the dependencies of a minimal system" dpkg_in_root -i /tmp/v1.deb
    check "install: package is installed" bash -c '[ "$(chroot "$1" dpkg-query -W -f="\${Status}" koraxmonitor)" = "install ok installed" ]' _ "$ROOT"
    check "install: daemon 0755 root:root" [ "$(stat -c '%a %U:%G' "$ROOT/usr/sbin/koraxmonitor")" = "755 root:root" ]
    check "install: /$settings is a file, 0644 root:root" [ "$(stat -c '%F %a %U:%G' "$ROOT/$settings")" = "regular file 644 root:root" ]
    check "install: /$read, which the daemon reads, is a link to it" [ "$(readlink "$ROOT/$read")" = "/$settings" ]
    check "install: every library the daemon needs is there" bash -c '! chroot "$1" ldd /usr/sbin/koraxmonitor | grep -q "not found"' _ "$ROOT"
    check "install: dpkg records the conffiles /$settings and the logrotate snippet, nothing under /usr" \
        conffiles_are "/$settings" /etc/logrotate.d/koraxmonitor
    check "install: postinst shows what koraxctl check finds in the shipped settings" printed "koraxctl check /$settings found:"
    check "install: ... which is the missing ShutDownScript, a note" printed "/$settings: note: no ShutDownScript"
    check "install: the shipped settings lack no safety key" bash -c '! grep -qF "lacks safety settings" <<<"$1"' _ "$dpkg_output"
    local status=0
    check_in_root || status=$?
    check "install: koraxctl check reads /$settings by default, which the daemon reads, notes only (status $status): $findings" \
        bash -c '[ "$1" = 0 ] && grep -qxF "/$2: note: the daemon reads this file, as '"'/\$4'"'" <<<"$3" &&
                 grep -q "^/$2: note: no ShutDownScript" <<<"$3"' _ "$status" "$settings" "$findings" "$read"
    local daemon_path systemd_path
    printf 'PRI_POW=korax-no-such-program\n' >"$ROOT/tmp/path.korax"
    check_in_root /tmp/path.korax || true
    daemon_path=$(sed -n "s/.*is not found in the daemon's PATH (\(.*\))$/\1/p" <<<"$findings")
    systemd_path=$(in_root systemd-path search-binaries-default || true)
    check "install: koraxctl looks programs up on systemd's PATH for services ($daemon_path)" [ "$daemon_path" = "$systemd_path" ]
    check "install: unit enabled for multi-user.target" [ "$(readlink "$ROOT/$wants")" = /lib/systemd/system/koraxmonitor.service ]
    check "install: systemd was asked for nothing but the enabling ($(calls | tr '\n' ';'))" \
        bash -c '! grep -v -- "--root=/ .*preset koraxmonitor.service" "$1" | grep -q .' _ "$ROOT/var/log/korax-calls"

    echo "--- upgrade with an edited settings file, which the group staff can write"
    local edited=$'Logfile=/var/log/ups-events.log\nSleep=2\nTurnOffTime=90\nSEC_POW=logger on battery\n'
    printf '%s' "$edited" >"$ROOT/$settings"
    chgrp 50 "$ROOT/$settings" && chmod 664 "$ROOT/$settings"
    check "upgrade: dpkg -i of the next version succeeds" dpkg_in_root -i /tmp/v2.deb
    check "upgrade: postinst names the settings that group staff can write, and the install goes on" \
        printed "/$settings: error: the settings file '/$settings' (owner root, group staff, mode 0664): group 'staff' can write it: any member can run commands as root"
    check "upgrade: the edited settings file is kept" [ "$(cat "$ROOT/$settings"; echo x)" = "${edited}x" ]
    check "upgrade: postinst says that the kept settings lack safety keys" \
        printed "/$settings, kept as you edited it, lacks safety settings that this version ships:"
    safety_keys_named "upgrade" "Add the lines named to /$settings, then: systemctl restart koraxmonitor"
    chmod 644 "$ROOT/$settings"
    chgrp 50 "$ROOT/usr/share/koraxmonitor" && chmod 775 "$ROOT/usr/share/koraxmonitor"
    status=0
    check_in_root || status=$?
    check "koraxctl check walks the daemon's path too: a folder there that staff can write (status $status): $findings" \
        bash -c '[ "$1" = 2 ] && grep -qxF "$2" <<<"$3"' _ "$status" \
        "/$settings: error: the folder '/usr/share/koraxmonitor' (owner root, group staff, mode 0775), on the way from '/$read', which the daemon reads, to the settings file: group 'staff' can write it: any member can run commands as root" \
        "$findings"
    chgrp 0 "$ROOT/$settings" "$ROOT/usr/share/koraxmonitor" && chmod 755 "$ROOT/usr/share/koraxmonitor"
    check "upgrade: no side copy when the default did not change" bash -c '! ls "$1".dpkg-* 2>/dev/null | grep -q .' _ "$ROOT/$settings"
    check "upgrade: a new default beside the edit is kept aside (--force-confold)" dpkg_in_root -i --force-confold /tmp/v3.deb
    check "upgrade: the edit survives a changed default" [ "$(cat "$ROOT/$settings"; echo x)" = "${edited}x" ]
    check "upgrade: the new default waits in config.korax.dpkg-dist" [ "$(cat "$ROOT/$settings.dpkg-dist"; echo x)" = "${new_defaults}x" ]
    check "upgrade: the daemon's path still leads to the edit" [ "$(readlink "$ROOT/$read")" = "/$settings" ]
    check "upgrade: the unit stays enabled" [ -L "$ROOT/$wants" ]

    echo "--- reinstall where systemd runs (policy-rc.d forbids the start)"
    mkdir -p "$ROOT/run/systemd/system"
    : >"$ROOT/var/log/korax-calls"
    check "systemd: reinstall succeeds" dpkg_in_root -i --force-confold /tmp/v3.deb
    check "systemd: units reloaded" grep -qx "systemctl --system daemon-reload" "$ROOT/var/log/korax-calls"
    check "systemd: restart asked through policy-rc.d, which refused it" grep -qx "policy-rc.d koraxmonitor.service restart" "$ROOT/var/log/korax-calls"
    check "systemd: nothing started or restarted behind policy-rc.d" bash -c '! grep -qE "^systemctl .*(start|restart)" "$1"' _ "$ROOT/var/log/korax-calls"

    echo "--- remove, then purge"
    : >"$ROOT/var/log/korax-calls"
    check "remove: dpkg -r succeeds" dpkg_in_root -r koraxmonitor
    check "remove: stop asked through policy-rc.d" grep -qx "policy-rc.d koraxmonitor.service stop" "$ROOT/var/log/korax-calls"
    check "remove: daemon, unit and the link at the daemon's path are gone" \
        bash -c '[ ! -e "$1/usr/sbin/koraxmonitor" ] && [ ! -e "$1/lib/systemd/system/koraxmonitor.service" ] && [ ! -L "$1/$2" ]' _ "$ROOT" "$read"
    check "remove: the edited settings file stays" [ "$(cat "$ROOT/$settings"; echo x)" = "${edited}x" ]
    # debhelper's postrm masks nothing on remove (the hand-written one did): the unit file is gone anyway.
    check "remove: the unit is not masked" [ ! -e "$ROOT/etc/systemd/system/koraxmonitor.service" ]
    rmdir "$ROOT/run/systemd/system"
    printf 'a line\n' >"$ROOT/var/log/koraxmonitor.log"
    purge_leaves_nothing purge "$before"
    check "purge: dpkg forgot the package" bash -c '! chroot "$1" dpkg-query -W koraxmonitor 2>/dev/null | grep -q .' _ "$ROOT"

    deleted_settings_checks "$settings" "$shipped" "$before"
    replaced_link_checks "$settings" "$read" "$before" "$new_defaults"

    # ---- from the 0.1.0 release, whose conffile was /usr/share/koraxmonitor/config.korax ----
    if ! build_release; then
        echo "SKIPPED - upgrades from 0.1.0: its commit $release_commit cannot be built from this clone (shallow?)"
        return
    fi
    release=$(ls "${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/release-$release_commit"/koraxmonitor_0.1.0-*_"$host_arch".deb)
    local release_shipped
    release_shipped=$(dpkg-deb --fsys-tarfile "$release" | tar -xO ./usr/share/koraxmonitor/config.korax)
    cp "$release" "$ROOT/tmp/release.deb"
    local old_edit=$'Logfile=/var/log/koraxmonitor.log\nSleep=3\nTurnOffTime=120\n'

    echo "--- upgrade from 0.1.0 with its settings untouched"
    check "0.1.0 untouched: dpkg -i 0.1.0" dpkg_in_root -i /tmp/release.deb
    check "0.1.0 untouched: its conffile is /$read" conffiles_are "/$read" /etc/logrotate.d/koraxmonitor
    # The moment between unpack and configure: a daemon that systemd restarts then must find settings.
    check "0.1.0 untouched: dpkg --unpack $version" dpkg_in_root --unpack /tmp/v1.deb
    check "0.1.0 untouched, unpacked: /$read still holds the 0.1.0 settings" [ "$(cat "$ROOT/$read")" = "$release_shipped" ]
    check "0.1.0 untouched: dpkg --configure" dpkg_in_root --configure koraxmonitor
    check "0.1.0 untouched: /$settings holds the shipped settings" [ "$(cat "$ROOT/$settings")" = "$shipped" ]
    check "0.1.0 untouched: /$read is now the link to it" [ "$(readlink "$ROOT/$read")" = "/$settings" ]
    check "0.1.0 untouched: no side copy, nothing set aside" bash -c '! ls "$1".dpkg-* "$2".dpkg-* 2>/dev/null | grep -q .' _ "$ROOT/$settings" "$ROOT/$read"
    check "0.1.0 untouched: no word of moved settings" bash -c '! grep -q Preserving <<<"$1"' _ "$dpkg_output"
    check "0.1.0 untouched: the settings now shipped lack no safety key" bash -c '! grep -qF "lacks safety settings" <<<"$1"' _ "$dpkg_output"
    check "0.1.0 untouched: dpkg records the new conffiles, and 0.1.0's only as obsolete" \
        conffiles_are "/$settings" /etc/logrotate.d/koraxmonitor "/$read obsolete"
    purge_leaves_nothing "0.1.0 untouched" "$before"

    echo "--- upgrade from 0.1.0 with edited settings"
    check "0.1.0 edited: dpkg -i 0.1.0" dpkg_in_root -i /tmp/release.deb
    printf '%s' "$old_edit" >"$ROOT/$read"
    check "0.1.0 edited: dpkg --unpack $version" dpkg_in_root --unpack /tmp/v1.deb
    check "0.1.0 edited, unpacked: /$read still holds the edit" [ "$(cat "$ROOT/$read"; echo x)" = "${old_edit}x" ]
    check "0.1.0 edited: dpkg --configure" dpkg_in_root --configure koraxmonitor
    check "0.1.0 edited: the edit moved to /$settings" [ "$(cat "$ROOT/$settings"; echo x)" = "${old_edit}x" ]
    check "0.1.0 edited: /$read is the link to it" [ "$(readlink "$ROOT/$read")" = "/$settings" ]
    check "0.1.0 edited: postinst says so" printed "Preserving user changes to /$settings (moved from /$read)"
    safety_keys_named "0.1.0 edited" \
        "The packaged settings are in /$settings.dpkg-dist. Add the lines named to /$settings, then: systemctl restart koraxmonitor"
    check "0.1.0 edited: the shipped settings wait in config.korax.dpkg-dist, nothing is left aside" \
        bash -c '[ "$(cat "$1.dpkg-dist")" = "$2" ] && [ ! -e "$3.dpkg-backup" ]' _ "$ROOT/$settings" "$shipped" "$ROOT/$read"
    check "0.1.0 edited: dpkg records the new conffiles, and 0.1.0's only as obsolete" \
        conffiles_are "/$settings" /etc/logrotate.d/koraxmonitor "/$read obsolete"
    check "0.1.0 edited: the next upgrade keeps the edit as an edit" dpkg_in_root -i /tmp/v2.deb
    check "0.1.0 edited: still the edit" [ "$(cat "$ROOT/$settings"; echo x)" = "${old_edit}x" ]
    purge_leaves_nothing "0.1.0 edited" "$before"

    echo "--- 0.1.0 removed with edited settings, then $version installed"
    check "0.1.0 removed: dpkg -i 0.1.0" dpkg_in_root -i /tmp/release.deb
    printf '%s' "$old_edit" >"$ROOT/$read"
    check "0.1.0 removed: dpkg -r, which keeps the edited conffile" dpkg_in_root -r koraxmonitor
    check "0.1.0 removed: dpkg -i $version" dpkg_in_root -i /tmp/v1.deb
    check "0.1.0 removed: the edit moved to /$settings" [ "$(cat "$ROOT/$settings"; echo x)" = "${old_edit}x" ]
    check "0.1.0 removed: /$read is the link to it" [ "$(readlink "$ROOT/$read")" = "/$settings" ]
    purge_leaves_nothing "0.1.0 removed" "$before"

    echo "--- upgrade from 0.1.0 where the administrator made the daemon's path a link of their own"
    check "0.1.0 own link: dpkg -i 0.1.0" dpkg_in_root -i /tmp/release.deb
    mkdir -p "$ROOT/etc/ups" && printf '%s' "$old_edit" >"$ROOT/etc/ups/board.korax"
    ln -sfn /etc/ups/board.korax "$ROOT/$read"
    check "0.1.0 own link: dpkg --unpack $version" dpkg_in_root --unpack /tmp/v1.deb
    check "0.1.0 own link, unpacked: /$read still leads to the administrator's settings" \
        [ "$(readlink "$ROOT/$read")|$(in_root cat "/$read"; echo x)" = "/etc/ups/board.korax|${old_edit}x" ]
    check "0.1.0 own link: dpkg --configure" dpkg_in_root --configure koraxmonitor
    check "0.1.0 own link: the link is kept" [ "$(readlink "$ROOT/$read")" = /etc/ups/board.korax ]
    check "0.1.0 own link: postinst says which file the daemon reads" \
        printed "Keeping /$read -> /etc/ups/board.korax: the daemon reads that, not /$settings"
    check "0.1.0 own link: the next upgrade keeps it and says so again" dpkg_in_root -i /tmp/v2.deb
    check "0.1.0 own link: still the administrator's link, reported" \
        bash -c '[ "$(readlink "$1")" = /etc/ups/board.korax ] && grep -qF "Keeping /$2 -> /etc/ups/board.korax" <<<"$3"' _ \
        "$ROOT/$read" "$read" "$dpkg_output"
    own_link_removed_checks "$read" "$old_edit" "$before"
}

# safety_keys_named WHEN ADVICE: the last dpkg run's postinst named each safety key that the kept settings
# (edited before the keys came) lack, in koraxctl's words, and gave ADVICE.
safety_keys_named() {
    local key
    for key in LowBatteryTurnOffTime MainsSteadyTime ShutDownGraceTime RestartOnMains; do
        check "$1: postinst names the missing $key and its packaged value" \
            bash -c 'grep -qE "^  no $2: .*; add $2=[0-9]+, the packaged value\$" <<<"$1"' _ "$dpkg_output" "$key"
    done
    check "$1: ... and says what to do" printed "$2"
}

# ---- the dpkg paths an administrator takes: each a block of its own, on a fresh install unless said ----

# 0.1.0 upgraded with the administrator's own link at the daemon's path, then removed and purged: dpkg still
# records 0.1.0's conffile there and would purge the file that the link leads to; postrm sets the link
# aside on remove, a reinstall puts it back, and the purge leaves the administrator's file.
own_link_removed_checks() {  # own_link_removed_checks READ OLD_EDIT BEFORE (the package installed over 0.1.0)
    local read=$1 old_edit=$2 before=$3
    check "0.1.0 own link: dpkg -r" dpkg_in_root -r koraxmonitor
    check "0.1.0 own link: dpkg -r sets the link aside, out of the purge's way" \
        bash -c '[ ! -e "$1/$2" ] && [ ! -L "$1/$2" ] && [ "$(readlink "$1/$2.own-link")" = /etc/ups/board.korax ]' _ "$ROOT" "$read"
    check "0.1.0 own link: a reinstall after the remove" dpkg_in_root -i /tmp/v1.deb
    check "0.1.0 own link: ... puts the link back and says so" \
        bash -c '[ "$(readlink "$1/$2")" = /etc/ups/board.korax ] && [ ! -L "$1/$2.own-link" ] && grep -qF "Keeping /$2 -> /etc/ups/board.korax" <<<"$3"' _ \
        "$ROOT" "$read" "$dpkg_output"
    check "0.1.0 own link: dpkg -r again" dpkg_in_root -r koraxmonitor
    check "0.1.0 own link: dpkg -P succeeds" dpkg_in_root -P koraxmonitor
    check "0.1.0 own link: the purge keeps the administrator's file and says so" \
        bash -c '[ "$(cat "$1/etc/ups/board.korax"; echo x)" = "$2x" ] && grep -qF "Keeping /etc/ups/board.korax" <<<"$3"' _ \
        "$ROOT" "$old_edit" "$dpkg_output"
    check "0.1.0 own link: the purge takes the link" bash -c '[ ! -L "$1/$2" ] && [ ! -L "$1/$2.own-link" ]' _ "$ROOT" "$read"
    rm -rf "$ROOT/etc/ups"
    local rest
    rest=$(left_over "$before")
    check "0.1.0 own link: the purge leaves nothing else behind${rest:+: $rest}" [ -z "$rest" ]
}

# The settings file deleted, then the README's cure: a reinstall alone leaves it deleted (dpkg's rule for
# conffiles), and postinst says so; --force-confmiss brings it back.
deleted_settings_checks() {  # deleted_settings_checks SETTINGS SHIPPED BEFORE
    local settings=$1 shipped=$2 before=$3
    echo "--- the settings file deleted, then reinstalled"
    check "deleted: dpkg -i" dpkg_in_root -i /tmp/v1.deb
    rm "$ROOT/$settings"
    check "deleted: dpkg -i again succeeds" dpkg_in_root -i /tmp/v1.deb
    check "deleted: ... and leaves it deleted" [ ! -e "$ROOT/$settings" ]
    check "deleted: postinst says what is missing, and the cure" \
        bash -c 'grep -qF "/$2 is missing: the daemon starts with no settings" <<<"$1" && grep -qF -- "--force-confmiss" <<<"$1"' _ \
        "$dpkg_output" "$settings"
    check "deleted: the README's cure, dpkg -i --force-confmiss" dpkg_in_root -i --force-confmiss /tmp/v1.deb
    check "deleted: the shipped settings are back" [ "$(cat "$ROOT/$settings")" = "$shipped" ]
    check "deleted: no word of missing settings now" bash -c '! grep -qF "is missing" <<<"$1"' _ "$dpkg_output"
    purge_leaves_nothing "deleted" "$before"
}

# sed -i on the daemon's path replaced the link with a file, then the administrator edited /etc: the edits
# in /etc stay through two upgrades (the second with a new default), the other file is set aside by name.
replaced_link_checks() {  # replaced_link_checks SETTINGS READ BEFORE NEW_DEFAULTS
    local settings=$1 read=$2 before=$3 new_defaults=$4 replaced
    local edited=$'Logfile=/var/log/ups-events.log\nSleep=2\nTurnOffTime=90\n'
    echo "--- sed -i on the daemon's path, then /etc edited, then two upgrades"
    check "replaced link: dpkg -i" dpkg_in_root -i /tmp/v1.deb
    in_root sed -i 's/^Sleep=.*/Sleep=4/' "/$read"
    replaced=$(cat "$ROOT/$read")
    check "replaced link: sed -i made /$read a plain file" bash -c '[ -f "$1" ] && [ ! -L "$1" ]' _ "$ROOT/$read"
    printf '%s' "$edited" >"$ROOT/$settings"
    check "replaced link: the first upgrade" dpkg_in_root -i /tmp/v2.deb
    check "replaced link: the edits in /$settings stay" [ "$(cat "$ROOT/$settings"; echo x)" = "${edited}x" ]
    check "replaced link: the other file is kept as config.korax.from-usr-share" \
        [ "$(cat "$ROOT/$settings.from-usr-share")" = "$replaced" ]
    check "replaced link: no .dpkg-dist that calls the edits the packaged settings" [ ! -e "$ROOT/$settings.dpkg-dist" ]
    check "replaced link: /$read is the link again" [ "$(readlink "$ROOT/$read")" = "/$settings" ]
    check "replaced link: postinst says which file is which" printed "Keeping your edits in /$settings"
    check "replaced link: the second upgrade, with a new default (--force-confold)" dpkg_in_root -i --force-confold /tmp/v3.deb
    check "replaced link: the edits in /$settings are still there" [ "$(cat "$ROOT/$settings"; echo x)" = "${edited}x" ]
    check "replaced link: the new default waits in config.korax.dpkg-dist" \
        [ "$(cat "$ROOT/$settings.dpkg-dist"; echo x)" = "${new_defaults}x" ]
    check "replaced link: the file set aside is still there" [ "$(cat "$ROOT/$settings.from-usr-share")" = "$replaced" ]
    purge_leaves_nothing "replaced link" "$before"
}

# ---- the README's Pi route and source install, line by line as written, in a throwaway root ----
# The Pi's install line takes the .deb that was built here, from a folder beside it as after the build;
# the source install compiles this tree by the README's lines and installs into the root (DESTDIR), whose
# systemctl records what it is asked. A line of these blocks that this knows nothing of fails: the page and
# CI must not part.
readme_routes_checks() {
    local line deb status rest
    local -a pi source
    mapfile -t pi < <(readme_block "### 2. Build the package on the Pi")
    mapfile -t source < <(readme_block "**From source without a package**")
    if [ ${#pi[@]} -eq 0 ] || [ ${#source[@]} -eq 0 ]; then
        fail "README: no command block for the Pi's route or the source install"
        return
    fi
    deb=$(ls "$out"/koraxmonitor_*_"$host_arch".deb)
    ROOT=$KORAX_BUILD/readmeroot
    fresh_root || { fail "README routes: throwaway root could not be made"; return; }
    before=$(root_files)
    mkdir -p "$ROOT/tmp/pi/koraxmonitor" && cp "$deb" "$ROOT/tmp/pi/"
    echo "--- the README's Pi route in $ROOT: $(printf '%s; ' "${pi[@]}")"
    for line in "${pi[@]}"; do
        case $line in
            "apt-get install "*) check "README, Pi: $line (here)" readme_on_host "$line" ;;
            "git clone "*) ;;  # this tree is the clone
            "apt-get build-dep ./" | "dpkg-buildpackage -us "*) ;;  # the reproducibility build runs these
            "apt install ../koraxmonitor_"*)
                status=0
                in_root sh -c 'cd /tmp/pi/koraxmonitor && eval "$1 -y -q"' _ "$line" >"$KORAX_BUILD/readme-apt.log" 2>&1 || status=$?
                check "README, Pi: $line in the root (status $status, log $KORAX_BUILD/readme-apt.log)" [ "$status" = 0 ]
                check "README, Pi: the package is installed" \
                    bash -c '[ "$(chroot "$1" dpkg-query -W -f="\${Status}" koraxmonitor)" = "install ok installed" ]' _ "$ROOT"
                check "README, Pi: the unit is enabled" [ -L "$ROOT/etc/systemd/system/multi-user.target.wants/koraxmonitor.service" ]
                ;;
            *) fail "README, Pi: a line that CI does not run: $line" ;;
        esac
    done
    check "README, Pi: dpkg -P then leaves the root as it was" dpkg_in_root -P koraxmonitor >/dev/null
    # Apt's own records and caches stay, as on a Pi.
    rest=$(left_over "$before" | grep -v -e ' \./var/cache/apt' -e ' \./var/lib/apt' -e ' \./var/log/apt' || true)
    check "README, Pi: the purge leaves nothing behind${rest:+: $rest}" [ -z "$rest" ]

    echo "--- the README's source install into $ROOT: $(printf '%s; ' "${source[@]}")"
    : >"$ROOT/var/log/korax-calls"
    rm -rf "$host_tree/build"
    for line in "${source[@]}"; do
        case $line in
            "apt-get install "*) check "README, source: $line (here)" readme_on_host "$line" ;;
            "cmake "*)
                # The build here, the install into the root: cmake --install stages under DESTDIR.
                check "README, source: $line" bash -c 'cd "$1" && export DESTDIR="$2" && eval "$3" >"$4" 2>&1' _ \
                    "$host_tree" "$ROOT" "$line" "$KORAX_BUILD/readme-source.log" ||
                    tail -n 20 "$KORAX_BUILD/readme-source.log"
                ;;
            "systemctl "*) check "README, source: $line in the root" in_root sh -c "$line" ;;
            *) fail "README, source: a line that CI does not run: $line" ;;
        esac
    done
    local f
    for f in usr/sbin/koraxmonitor usr/bin/koraxctl lib/systemd/system-shutdown/koraxmonitor etc/koraxmonitor/config.korax \
             lib/systemd/system/koraxmonitor.service; do
        check "README, source: /$f is installed" [ -f "$ROOT/$f" ]
    done
    check "README, source: every library the daemon needs is in the root" bash -c '! chroot "$1" ldd /usr/sbin/koraxmonitor | grep -q "not found"' _ "$ROOT"
    status=0
    check_in_root || status=$?
    check "README, source: koraxctl check of the installed settings: notes only (status $status)" [ "$status" = 0 ]
    check "README, source: systemd was asked to reload and enable the unit ($(calls | tr '\n' ';'))" \
        bash -c 'grep -qx "systemctl daemon-reload" "$1" && grep -qx "systemctl enable --now koraxmonitor" "$1"' _ "$ROOT/var/log/korax-calls"
    check "README, source: the unit as installed can be enabled" in_root systemctl.real --root=/ --quiet enable koraxmonitor
    check "README, source: ... for multi-user.target" [ -L "$ROOT/etc/systemd/system/multi-user.target.wants/koraxmonitor.service" ]
    rm -rf "$ROOT" "$host_tree/build"
}

# ---- the package's own tests of the installed package, in a throwaway root that nothing boots ----
autopkgtest_checks() {
    local deb log=$KORAX_BUILD/autopkgtest.log status=0
    deb=$(ls "$out"/koraxmonitor_*_"$host_arch".deb)
    ROOT=$KORAX_BUILD/autopkgtest-root
    fresh_root || { fail "autopkgtest: throwaway root could not be made"; return; }
    echo "--- autopkgtest in $ROOT (chroot)"
    rm -rf "$KORAX_BUILD/autopkgtest"
    autopkgtest --no-built-binaries --output-dir "$KORAX_BUILD/autopkgtest" "$deb" "$host_tree/" -- chroot "$ROOT" >"$log" 2>&1 ||
        status=$?
    sed -n '/^@@@@@@@@@@@@@@@@@@@@ summary$/,$p' "$log"
    check "autopkgtest: every test of debian/tests passes (status $status, log $log)" [ "$status" = 0 ]
    rm -rf "$ROOT"
}

echo "--- the source package $changelog_version"
if ! make_source; then
    fail "dpkg-source -b of the git archive of $KORAX_ROOT"
    exit 1
fi
ok "source package $(basename "$dsc") from git archive"
host_tree=
for arch in $archs; do
    echo "--- build $arch"
    tree=$(unpack_source "build-$arch")
    if [ "$arch" = "$host_arch" ]; then
        # The README's route on a Pi: the build dependencies from debian/control, then the packages (the
        # source package too here, for lintian).
        (cd "$tree" && DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq -o DPkg::Lock::Timeout=900 ./ >/dev/null)
        ln -sf "$work/src/koraxmonitor_$upstream.orig.tar.xz" "$work/build-$arch/"
        start=$SECONDS
        # Without ccache, as the comparison below: ccache compiles with the paths made relative, which
        # -ffile-prefix-map then no longer maps, so its objects differ from a plain compile.
        if CCACHE_DISABLE=1 build_deb "$arch" "$tree"; then ok "$arch: .deb built in $((SECONDS - start)) s"; else fail "$arch: .deb build"; continue; fi
        host_tree=$tree
    else
        # And across from a PC, for the Pi's architectures, with the README's own lines.
        start=$SECONDS
        readme_cross_setup "$arch" || { fail "$arch: the README's setup for the cross build"; continue; }
        if readme_build "$arch" "$tree"; then ok "$arch: .deb built by the README's lines in $((SECONDS - start)) s"; else fail "$arch: .deb build by the README's lines"; continue; fi
    fi
    # The .buildinfo goes with the .changes that names it: without it lintian skips the .changes whole.
    rm -f "$out"/koraxmonitor*_"$arch".* &&
        cp "$work/build-$arch"/*.changes "$work/build-$arch"/*.buildinfo "$work/build-$arch"/*.deb "$out/"
    [ "$arch" = "$host_arch" ] && cp "$work/build-$arch"/*.dsc "$work/build-$arch"/*.tar.* "$out/"
    check_deb "$arch"
done
if [ -n "$host_tree" ]; then
    verify_unit "$host_arch"
    source_install_checks
    # The same .dsc built again in another folder must give the same packages, byte for byte.
    echo "--- reproducibility: $host_arch again from the .dsc, in another folder"
    again=$(unpack_source "again-$host_arch")
    # This one by the README's lines for the Pi, as an owner types them, compiled anew, not taken from
    # ccache (see above).
    if CCACHE_DISABLE=1 readme_build "$host_arch" "$again"; then
        for deb in "$out"/*_"$host_arch".deb; do
            check "reproducible: $(basename "$deb") is the same, byte for byte" cmp -s "$deb" "$work/again-$host_arch/$(basename "$deb")"
        done
    else
        fail "reproducibility: the second build"
    fi
    if [ "$(id -u)" -eq 0 ]; then
        install_checks
        start=$SECONDS
        readme_routes_checks
        echo "--- the README's routes took $((SECONDS - start)) s"
        autopkgtest_checks
    else
        echo "SKIPPED - install, upgrade and autopkgtest checks need root for debootstrap and chroot"
    fi
fi
rm -rf "$work"
# Every source file names its licence (LICENSE, MIT) in its first lines; data, documents and the settings
# file (which has no comment syntax) do not.
unlicensed() {
    local file
    (cd "$KORAX_ROOT" && git ls-files 2>/dev/null) | while read -r file; do
        case $file in
            *.md | LICENSE | NEWS | .gitignore | .clang-format | .editorconfig | tests/fuzz/corpus/* | *.case | \
                tests/fuzz/logline-corpus/* | docs/history-sample.log | docs/history-sample.svg | docs/history-year.* | \
                *.dict | packaging/config.korax | debian/changelog | debian/copyright | debian/source/format) continue ;;
        esac
        sed -n 1,3p "$KORAX_ROOT/$file" | grep 'SPDX-License-Identifier: MIT' >/dev/null || echo "$file"
    done
}
if git -C "$KORAX_ROOT" rev-parse --git-dir >/dev/null 2>&1; then
    missing=$(unlicensed)
    check "every source file carries SPDX-License-Identifier: MIT${missing:+ (not: $(echo $missing))}" [ -z "$missing" ]
fi
ls -l "$out"
echo "package checks: $failures failed"
[ "$failures" -eq 0 ]
