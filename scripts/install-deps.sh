#!/bin/sh
# Installs the Debian 12 packages the tool, its tests and its demo need.
# As root it installs what is missing; otherwise it names what to install.
packages="cmake g++ make qt6-base-dev fonts-dejavu-core xvfb xauth xdotool iproute2 util-linux libxcb1-dev libxcb-xtest0-dev desktop-file-utils appstream dpkg-dev file librsvg2-bin ninja-build xclip valgrind"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "These Debian packages are missing:$missing" >&2
    echo "Install them as root, for example: su -c 'apt-get update && apt-get install -y$missing'" >&2
    exit 1
fi
echo "Installing:$missing"
apt-get update -q >/dev/null || exit 1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >/dev/null || exit 1
