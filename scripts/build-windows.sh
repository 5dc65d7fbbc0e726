#!/bin/sh
# Cross-builds the tool for Windows (x86_64) on Debian 12: one program that
# starts wherever it is put, with Qt and the MinGW runtime linked in.
#
#   sh scripts/build-windows.sh           the program
#   sh scripts/build-windows.sh --tests   also the Windows test programs, which
#                                         the Linux test suite runs under Wine
#
# Leaves in build-windows/ (or $KELTO_WINDOWS_DIR): build/, the CMake build,
# and program/: kelto-modem-config.exe, stripped, with its third-party notices
# AVIS-TIERS.txt. Its last line gives the program's size.
#
# Qt for Windows, static, comes from $QT_MINGW_PREFIX when that is set; else
# from ../shared/qt6-mingw/qt6-mingw-static-6.4.2.tar.xz beside this
# repository, unpacked once into build-windows/; else it is built from Debian's
# source with windows/build-qt6-mingw-static.sh (about 40 minutes on 2 cores).
#
# Times inside the program (Qt's resources) come from SOURCE_DATE_EPOCH, the
# last commit's time unless set: the same commit gives the same program.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
out=${KELTO_WINDOWS_DIR:-$root/build-windows}
qt_version=6.4.2
with_tests=OFF
case "$1" in
    --tests) with_tests=ON ;;
    "") ;;
    *) echo "usage: sh scripts/build-windows.sh [--tests]" >&2; exit 2 ;;
esac

sh scripts/install-deps.sh windows

# Qt for Windows.
shared_qt=$(cd "$root/.." && pwd)/shared/qt6-mingw/qt6-mingw-static-$qt_version.tar.xz
if [ -n "$QT_MINGW_PREFIX" ]; then
    qt=$QT_MINGW_PREFIX
    tried="QT_MINGW_PREFIX=$QT_MINGW_PREFIX"
elif [ -f "$shared_qt" ]; then
    qt=$root/build-windows/qt6-mingw-static-$qt_version
    tried=$shared_qt
    # Unpacked once; the stamp names the archive it came from.
    stamp="$(stat -c '%s %Y' "$shared_qt") $shared_qt"
    if [ "$(cat "$qt/.unpacked-from" 2>/dev/null)" != "$stamp" ]; then
        echo "== Unpacking Qt $qt_version for Windows from $shared_qt"
        rm -rf "$qt"
        mkdir -p "$qt"
        tar -C "$qt" -xJf "$shared_qt"
        echo "$stamp" >"$qt/.unpacked-from"
    fi
else
    qt=$root/build-windows/qt6-mingw-static-$qt_version
    tried="QT_MINGW_PREFIX (not set), $shared_qt (not there), and building it"
    if [ ! -f "$qt/.built" ]; then
        if [ "$(id -u)" != 0 ]; then
            echo "No Qt for Windows: QT_MINGW_PREFIX is not set and there is no $shared_qt." >&2
            echo "Set QT_MINGW_PREFIX, or put ../shared/qt6-mingw/ beside this repository, or" >&2
            echo "run this script as root to build Qt from Debian's source (about 40 minutes)." >&2
            exit 1
        fi
        echo "== No Qt for Windows at hand (no QT_MINGW_PREFIX, no $shared_qt):"
        echo "== building Qt $qt_version from Debian's source. This takes about 40 minutes on 2 cores."
        rm -rf "$qt"
        sh "$root/windows/build-qt6-mingw-static.sh" "$qt"
        touch "$qt/.built"
    fi
fi
if [ ! -x "$qt/bin/qt-cmake" ]; then
    echo "$qt is not a Qt for Windows (no bin/qt-cmake); tried: $tried" >&2
    exit 1
fi

# A build made at another commit time is made afresh: Qt's resource compiler
# writes the time into the program, and a build tool does not see it change.
if [ -z "$SOURCE_DATE_EPOCH" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
if [ "$(cat "$out/build/.source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
    rm -rf "$out/build"
fi

echo "== Building for Windows in $out/build (tests: $with_tests)"
"$qt/bin/qt-cmake" -G Ninja -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DBUILD_TESTING=$with_tests -DKELTO_BUILD_BENCHMARKS=OFF >/dev/null
echo "$SOURCE_DATE_EPOCH" >"$out/build/.source-date-epoch"
# Only what runs on Windows: the stand-in modem and the benchmarks are Linux programs.
targets="kelto-modem-config kelto-modem-config-notices"
[ "$with_tests" = ON ] && targets="$targets windows-test-programs"
cmake --build "$out/build" -j"$(nproc)" --target $targets

# The program as it ships, made afresh so that nothing stale stays beside it,
# and put in place only when it changed: the tests under Wine may be running it.
rm -rf "$out/program.new"
cmake --install "$out/build" --prefix "$out/program.new" --strip >/dev/null
if diff -r "$out/program.new" "$out/program" >/dev/null 2>&1; then
    rm -rf "$out/program.new"
else
    rm -rf "$out/program"
    mv "$out/program.new" "$out/program"
fi
program=$out/program/kelto-modem-config.exe
echo "== $program: $(stat -c %s "$program") bytes ($(numfmt --to=iec-i --suffix=B "$(stat -c %s "$program")"))"
