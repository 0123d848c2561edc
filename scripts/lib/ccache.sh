# SPDX-License-Identifier: MIT
# use_ccache (after need_packages ccache): every CMake tree that the stage configures afresh compiles
# through ccache (CMake takes the launcher from the environment at a tree's first configure), with its
# objects in the cache folder outside the clone, or in CCACHE_DIR when that is set. Paths in the clone are
# hashed relative to it, and neither the build folder's own path nor that of a file that names __FILE__
# (GoogleTest's macros do): a fresh clone elsewhere finds what the last one compiled, and its debug
# information and test failures then name the folder of that first compile. Only a path written into a
# definition (-DKORAX_SIM_DAEMON="/...") still makes a fresh clone compile that file again.
# KORAX_CCACHE=0 compiles without it.
use_ccache() {
    [ "${KORAX_CCACHE:-1}" != 0 ] || return 0
    export CCACHE_DIR=${CCACHE_DIR:-${KORAX_CACHE:-/var/cache/koraxmonitor-ci}/ccache}
    export CCACHE_BASEDIR=$KORAX_ROOT CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=file_macro CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
}

# build_in_main_tree TARGET...: configures the build folder (as stage 10 does) and builds TARGETs there,
# holding a lock on it: stages that run side by side (scripts/test-all.sh) then never configure or build
# the same tree at once.
build_in_main_tree() {
    mkdir -p "$KORAX_BUILD"
    (
        flock 9
        cmake -S "$KORAX_ROOT" -B "$KORAX_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$KORAX_BUILD" -j2 "${@/#/--target=}"
    ) 9>"$KORAX_BUILD/.build-lock"
}
