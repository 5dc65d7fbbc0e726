#!/bin/sh
# Installs the Debian 12 packages a command of this project needs:
#   sh scripts/install-deps.sh        building the tool and running it, with the
#                                     demo's stand-in modem in its own network
#                                     namespace;
#   sh scripts/install-deps.sh tests  that, and what the test suite uses besides;
#   sh scripts/install-deps.sh windows  what cross-building for Windows needs;
#   sh scripts/install-deps.sh qt-windows  that, and what building Qt for
#                                     Windows from Debian's source needs;
#   sh scripts/install-deps.sh release  what scripts/make-release.sh needs
#                                     besides (the Debian package's tools, zip,
#                                     Authenticode signing).
# As root it installs what is missing, showing apt's progress; otherwise it
# prints the command that does, and fails.
build="cmake g++ make qt6-base-dev fonts-dejavu-core iproute2 util-linux"
# Virtual display and its drivers, X client libraries for the harness, the
# validators of the installed files, the Debian packaging tools and lintian,
# Valgrind; Wine, which runs the Windows build's tests (scripts/build-windows.sh
# installs what that build needs); a session bus, AT-SPI's accessibility bus
# and Debian's Python bindings of it, which read the tool as a screen reader
# does. Never dbus-x11: with it every Qt program starts a session bus of its
# own that outlives it.
tests="xvfb xauth xdotool xclip x11-utils libxcb1-dev libxcb-xtest0-dev desktop-file-utils appstream dpkg-dev file lintian ninja-build valgrind wine64 zip unzip osslsigncode openssl dbus-daemon at-spi2-core python3-pyatspi"

# The cross compiler (POSIX threads, which Qt needs), Debian's host tools of
# the same Qt (moc, rcc, uic), and the archive's unpacker.
windows="cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 qt6-base-dev-tools xz-utils"
# Building Qt itself: its Linux build (for the host tools' CMake files) and
# Debian's source tools.
qt_windows="$windows qt6-base-dev dpkg-dev"
# The release: the Debian package (dpkg-shlibdeps), the zip, Authenticode and
# certificates, and the Windows and Linux builds.
release="$build $windows dpkg-dev file zip osslsigncode openssl"

case $1 in
"") packages=$build ;;
tests) packages="$build $tests" ;;
windows) packages=$windows ;;
qt-windows) packages=$qt_windows ;;
release) packages=$release ;;
*) echo "usage: sh $0 [tests|windows|qt-windows|release]" >&2; exit 2 ;;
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
