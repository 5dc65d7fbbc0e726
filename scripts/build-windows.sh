#!/bin/sh
# Cross-builds the tool for Windows (x86_64) on Debian 12 and leaves, in
# build-windows/, the folder a customer unzips (kelto-modem-config/: the
# program with Qt's libraries, its platform plugin and the MinGW runtime)
# and a .zip of that folder.
#
#   sh scripts/build-windows.sh           the program, its folder and the zip
#   sh scripts/build-windows.sh --tests   also the Windows test programs, which
#                                         the Linux test suite runs under Wine
#
# Qt for Windows comes from $QT_MINGW_PREFIX when that is set; else from
# ../shared/qt6-mingw/qt6-mingw-6.4.2.tar.xz beside this repository, unpacked
# once into build-windows/; else it is built from Debian's source with
# windows/build-qt6-mingw.sh (about 40 minutes on 2 cores).
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build-windows
qt_version=6.4.2
with_tests=OFF
case "$1" in
    --tests) with_tests=ON ;;
    "") ;;
    *) echo "usage: sh scripts/build-windows.sh [--tests]" >&2; exit 2 ;;
esac

sh scripts/install-deps.sh windows

# Qt for Windows.
shared_qt=$(cd "$root/.." && pwd)/shared/qt6-mingw/qt6-mingw-$qt_version.tar.xz
if [ -n "$QT_MINGW_PREFIX" ]; then
    qt=$QT_MINGW_PREFIX
elif [ -f "$shared_qt" ]; then
    qt=$out/qt6-mingw-$qt_version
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
    qt=$out/qt6-mingw-$qt_version
    if [ ! -f "$qt/.built" ]; then
        if [ "$(id -u)" != 0 ]; then
            echo "No Qt for Windows: set QT_MINGW_PREFIX, or put ../shared/qt6-mingw/ beside" >&2
            echo "this repository, or run this script as root to build Qt (about 40 minutes)." >&2
            exit 1
        fi
        echo "== No Qt for Windows at hand: building Qt $qt_version from Debian's source."
        echo "== This takes long (about 40 minutes on 2 cores)."
        rm -rf "$qt"
        sh "$root/windows/build-qt6-mingw.sh" "$qt"
        touch "$qt/.built"
    fi
fi
if [ ! -x "$qt/bin/qt-cmake" ]; then
    echo "$qt is not a Qt for Windows: it has no bin/qt-cmake" >&2
    exit 1
fi

echo "== Building for Windows in $out/build (tests: $with_tests)"
"$qt/bin/qt-cmake" -G Ninja -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DBUILD_TESTING=$with_tests -DKELTO_BUILD_BENCHMARKS=OFF >/dev/null
# Only what runs on Windows: the stand-in modem and the benchmarks are Linux programs.
targets=kelto-modem-config
[ "$with_tests" = ON ] && targets="$targets windows-test-programs"
cmake --build "$out/build" -j"$(nproc)" --target $targets

# The folder a customer unzips, made afresh so that nothing stale stays in it.
folder=$out/kelto-modem-config
rm -rf "$folder"
cmake --install "$out/build" --prefix "$folder" --strip >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/build/CMakeCache.txt")
zipfile=$out/kelto-modem-config-$version-windows-x64.zip
rm -f "$zipfile"
(cd "$out" && zip -q -r -9 -X "$zipfile" kelto-modem-config)
echo "== $folder ($(du -sh "$folder" | cut -f1)) and $zipfile ($(du -h "$zipfile" | cut -f1))"
