#!/bin/sh
# Builds the tool and runs the whole test suite: every test in a normal build
# (with the dialogue tests also under Valgrind's memcheck), then the window
# and dialogue tests again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. The tool and its test programs are also built
# for Windows, and the whole suite's tests labelled wine run them under Wine.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh tests
jobs=$(nproc)

echo "== The tool and its test programs built for Windows, for the tests under Wine"
sh scripts/build-windows.sh --tests

cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug
cmake --build build -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKELTO_SANITIZE=ON \
    -DKELTO_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j"$jobs" --target tst_window tst_dialogue tst_failures \
    tst_faultmatrix tst_randomdialogue tst_flood
# Two tests at a time: each has its own network namespace, display and Wine
# prefix, and several of them spend half a minute waiting on a silent address.
echo "== Window and dialogue tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-sanitize -L window --output-on-failure -j2

echo "== The whole test suite"
ctest --test-dir build --output-on-failure -j2
