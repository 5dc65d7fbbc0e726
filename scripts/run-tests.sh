#!/bin/sh
# Builds the tool and runs the whole test suite, in this order:
#  1. the release (scripts/make-release.sh into build-release/dist): the
#     Windows program and the Windows test programs, cross-built against Qt
#     for Windows, and the Debian package, which the tests under Wine and the
#     release tests check. Without a Qt for Windows at hand this part, and
#     those tests, are left out with a line that says how to get it; under
#     CI=true never.
#  2. a Debug build of everything (build/), and a build with AddressSanitizer
#     and UndefinedBehaviorSanitizer of the window and dialogue tests
#     (build-sanitize/);
#  3. the window and dialogue tests in the sanitizer build;
#  4. every test of the Debug build: the window and dialogue tests (again
#     under Valgrind's memcheck), the built program on a virtual display, the
#     stand-in modem, the packaging, the Windows programs under Wine, the release.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh tests
jobs=$(nproc)

shared_qt=$(cd .. && pwd)/shared/qt6-mingw/qt6-mingw-static-6.4.2.tar.xz
leave_out=""
if [ -n "$QT_MINGW_PREFIX" ] || [ -f "$shared_qt" ] \
    || [ -f build-windows/qt6-mingw-static-6.4.2/.built ] || [ "$CI" = true ]; then
    echo "== The release: the Windows program and its test programs, the Debian package"
    sh scripts/make-release.sh --allow-dirty --tests --out build-release/dist
else
    echo "== Left out: the Windows program, its tests under Wine and the release tests, for want" \
         "of Qt for Windows (set QT_MINGW_PREFIX, put ../shared/qt6-mingw/ beside this" \
         "repository, or build it as root with sh scripts/build-windows.sh, about 40 minutes)"
    leave_out="-LE wine|release"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug
cmake --build build -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKELTO_SANITIZE=ON \
    -DKELTO_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j"$jobs" --target tst_window tst_dialogue tst_failures \
    tst_faultmatrix tst_randomdialogue tst_flood
# Two tests at a time: each has its own network namespace, display and Wine
# prefix, and several of them spend half a minute waiting on a silent address.
echo "== Window and dialogue tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-sanitize -L inprocess --output-on-failure -j2

echo "== The whole test suite"
ctest --test-dir build --output-on-failure -j2 $leave_out
