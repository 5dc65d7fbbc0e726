#!/bin/sh
# Runs a command on a virtual X display of its own (Xvfb), with a private
# runtime directory so that Qt has nothing to warn about.
# Exits 77 (a skip for CTest) when Xvfb or xdotool is missing.
for tool in xvfb-run xdotool xclip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian packages xvfb, xauth, xdotool and xclip)" >&2
        exit 77
    fi
done
XDG_RUNTIME_DIR=$(mktemp -d) || exit 1
export XDG_RUNTIME_DIR
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
status=$?
rm -rf "$XDG_RUNTIME_DIR"
exit $status
