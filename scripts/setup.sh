# Installs what the builds and tests need, when it is missing; quick when all is there.
# Sourced by scripts/run and scripts/test.

sk_packages="cmake make g++ python3 hostname procps time libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 wine wine32:i386 wine64
  redis-server nsis nsis-pluginapi xvfb clang libclang-rt-14-dev llvm lld wixl msitools
  osslsigncode openssl pkgconf git faketime proot"
# npm fetches Inno Setup's compiler for the tests that compile Inno Setup scripts (a test
# fixture, tests/wine/innosetup.py); a machine that has npm from elsewhere keeps it, one
# without gets Debian's.
command -v npm >/dev/null 2>&1 || sk_packages="$sk_packages npm"

sk_missing() {
    local p missing=""
    for p in $sk_packages; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    echo $missing
}

sk_setup() {
    local missing sudo=""
    missing=$(sk_missing)
    [ -z "$missing" ] && return 0
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    echo "installing:$missing"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
    missing=$(sk_missing)
    if [ -n "$missing" ]; then
        echo "still missing:$missing" >&2
        return 1
    fi
}

# CMakePresets.json is the one source of the trees, their options, the build's jobs and the
# tests' jobs and timeouts: these functions only name presets.

# The trees: every build preset.
sk_trees() {
    cmake --list-presets=build | sed -n 's/^  "\([^"]*\)".*/\1/p'
}

# The time of the commit checked out (seconds since 1970), or SOURCE_DATE_EPOCH when it is set:
# the PE time stamp of the Windows binaries and the time of the zips' entries.
sk_epoch() {
    if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
        echo "$SOURCE_DATE_EPOCH"
    else
        git log -1 --format=%ct 2>/dev/null || echo 0
    fi
}

# Configures the tree of PRESET once (its folder build/PRESET); a Windows tree configured at
# another commit takes this commit's time (SK_SOURCE_DATE_EPOCH, cmake/release.cmake), so
# that its binaries are linked again with it.
sk_configure() {
    local preset=$1 epoch
    epoch=$(sk_epoch)
    if [ ! -f "build/$preset/CMakeCache.txt" ]; then
        SOURCE_DATE_EPOCH=$epoch cmake --preset "$preset" >/dev/null || return 1
    elif [ "${preset#windows-}" != "$preset" ] &&
         ! grep -qx "SK_SOURCE_DATE_EPOCH:STRING=$epoch" "build/$preset/CMakeCache.txt"; then
        cmake -S . -B "build/$preset" -DSK_SOURCE_DATE_EPOCH="$epoch" >/dev/null || return 1
    fi
}

# Configures (once) and builds the trees named (PRESET...), by default all of them.
sk_build() {
    local preset
    [ $# -gt 0 ] || set -- $(sk_trees)
    for preset in "$@"; do
        sk_configure "$preset" || return 1
        cmake --build --preset "$preset" || return 1
    done
}

# Configures (once) one tree and builds the named targets of it alone.
sk_build_targets() {
    local preset=$1
    shift
    sk_configure "$preset" || return 1
    cmake --build --preset "$preset" --target "$@" || return 1
}

# Writes the release from the two built Windows trees into OUT (by default build/release): the
# zips (CPack over both trees' install rules, cmake/release.cmake) and SHA256SUMS. The zips'
# times are the commit's (SOURCE_DATE_EPOCH, when not set already). With SK_SIGN_PFX set
# (scripts/release --sign), CPack's staging signs every binary first (cmake/release-sign.cmake).
sk_release() {
    local out=${1:-build/release} zip
    rm -rf "$out"
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    for zip in windows nsis symbols; do
        if ! SOURCE_DATE_EPOCH=$(sk_epoch) cpack --config "build/windows-x86/release/$zip.cpack.cmake" \
                -B "$out" >"$out/cpack-$zip.log" 2>&1; then
            cat "$out/cpack-$zip.log" >&2
            return 1
        fi
    done
    rm -rf "$out/_CPack_Packages" "$out"/cpack-*.log
    (cd "$out" && sha256sum -- *.zip > SHA256SUMS)
}
