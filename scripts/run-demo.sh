#!/bin/sh
# Builds the tool and the stand-in modem, then shows the whole procedure on
# this machine: the stand-in answers at the tool's default modem address
# (192.168.1.254, port 23) inside a private network namespace, so the tool is
# used exactly as it ships, and nothing reaches the machine's real network.
# Clicking "Lancer la procédure" without changing anything configures the
# stand-in; when the window is closed, the stand-in shows what it now holds.
set -e
cd "$(dirname "$0")/.."

if [ "$DEMO_INSIDE" != 1 ]; then
    if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
        echo "No graphical session here (neither DISPLAY nor WAYLAND_DISPLAY is set):" >&2
        echo "run this command from a terminal of your desktop." >&2
        exit 1
    fi
    sh scripts/install-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build build -j"$(nproc)" --target kelto-modem-config standin-modem

    # The test suite's namespace (tests/support/netns-run.sh): 192.168.1.254
    # is local there, and nothing reaches the network. Where it cannot be
    # made, say how to run the demo all the same.
    if ! unshare --net true 2>/dev/null && ! unshare --user --map-root-user --net true 2>/dev/null
    then
        echo "This machine does not let $(id -un) make a private network namespace," >&2
        echo "which the demo needs to give the stand-in modem the address 192.168.1.254" >&2
        echo "without touching the network. Run it as root, on this display:" >&2
        echo "    sudo DISPLAY='$DISPLAY' XAUTHORITY='${XAUTHORITY:-$HOME/.Xauthority}' sh scripts/run-demo.sh" >&2
        echo "or enable unprivileged user namespaces (sudo sysctl kernel.unprivileged_userns_clone=1)." >&2
        exit 1
    fi
    DEMO_INSIDE=1 exec sh tests/support/netns-run.sh sh "$0"
fi

# Inside the namespace.
. scripts/standin.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start_standin build/standin-modem/standin-modem "$work/listening" "$work/modem.log" \
    --address 192.168.1.254 --port 23 --record "$work/received.jsonl" || exit 1
modem=$standin_pid
echo "Stand-in modem listening on 192.168.1.254, port 23. Starting the tool..."

status=0
build/kelto-modem-config || status=$?

stop_standin "$modem"
echo
echo "What the stand-in modem says of the connections:"
cat "$work/modem.log"
exit $status
