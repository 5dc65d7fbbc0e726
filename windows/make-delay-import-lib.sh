#!/bin/sh
# Makes OUT, a delay-import library that stands in for LIB, one of MinGW-w64's
# import libraries: the same DLL and functions, but each DLL is loaded on the
# first call into it, by the MinGW-w64 runtime's delay-load helper, instead of
# by Windows when the program starts (src/dllsearch_win.cpp says why).
#
#   sh windows/make-delay-import-lib.sh LIB OUT
set -e
lib=$1
out=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
dll=$(x86_64-w64-mingw32-dlltool --identify "$lib")
{
    echo "LIBRARY \"$dll\""
    echo "EXPORTS"
    x86_64-w64-mingw32-nm -g --defined-only "$lib" | sed -n 's/^[0-9a-f]* I __imp_//p' | LC_ALL=C sort -u
} >"$out.def"
# dlltool names the library's symbols after the path it is given, and writes
# its temporary objects into the current folder: given from the library's
# own folder, the names are the same wherever the build is, and the archive
# has no time stamps.
cd "$(dirname "$out")"
name=$(basename "$out")
x86_64-w64-mingw32-dlltool --input-def "$name.def" --output-delaylib "$name" \
    --deterministic-libraries --temp-prefix "${name%.a}"
