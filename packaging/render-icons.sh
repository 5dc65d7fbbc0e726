#!/bin/sh
# Renders the bitmaps of the icon from kelto-modem-config.svg into icons/, at
# the sizes the desktops ask for. They are installed beside the SVG, and the
# program carries some of them as the icon of its windows (Qt draws no SVG
# without an image plugin the tool does without; KELTO_WINDOW_ICON_SIZES in
# CMakeLists.txt says which). They are kept
# in the repository, so that building needs no SVG renderer;
# run this again (Debian package librsvg2-bin) whenever the SVG changes.
set -e
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" -o "icons/${size}x${size}/kelto-modem-config.png" \
        kelto-modem-config.svg
done
