#!/bin/sh
# Installs the Debian 12 packages a command of this project needs:
#   sh scripts/install-deps.sh        building the tool and running it, with the
#                                     demo's stand-in modem in its own network
#                                     namespace;
#   sh scripts/install-deps.sh tests  that, and what the test suite uses besides;
#   sh scripts/install-deps.sh windows  what cross-building for Windows needs.
# As root it installs what is missing, showing apt's progress; otherwise it
# prints the command that does, and fails.
build="cmake g++ make qt6-base-dev fonts-dejavu-core iproute2 util-linux"
# Virtual display and its drivers, X client libraries for the harness, the
# validators of the installed files, the Debian packaging tools and lintian,
# Valgrind; Wine, which runs the Windows build's tests (scripts/build-windows.sh
# installs what that build needs).
tests="xvfb xauth xdotool xclip x11-utils libxcb1-dev libxcb-xtest0-dev desktop-file-utils appstream dpkg-dev file lintian ninja-build valgrind wine64"

# The cross compiler (POSIX threads, which Qt needs), Debian's host tools of
# the same Qt (moc, rcc, uic), and what makes the icon and the zip.
windows="cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 qt6-base-dev-tools librsvg2-bin imagemagick zip xz-utils"

case $1 in
"") packages=$build ;;
tests) packages="$build $tests" ;;
windows) packages=$windows ;;
*) echo "usage: sh $0 [tests|windows]" >&2; exit 2 ;;
esac

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "These Debian packages are missing:$missing" >&2
    echo "Install them, then run the command again:" >&2
    echo "    sudo apt-get update && sudo apt-get install -y$missing" >&2
    exit 1
fi
echo "Installing:$missing"
apt-get update || exit 1
DEBIAN_FRONTEND=noninteractive apt-get install -y$missing || exit 1
