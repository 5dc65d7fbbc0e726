#!/bin/sh
# Runs a command beside two stand-in modems (the Linux program named by
# STANDIN_MODEM), inside the test network namespace: one at 192.168.1.254,
# the tool's default address, that accepts the default login and whose
# records go to the file named in STANDIN_RECORDS; and one at 127.0.0.2 that
# refuses every login. Both are ended, by their process ids, when the command is.
. "$(dirname "$0")/../support/skip.sh"
if [ "$TEST_NETNS_INSIDE" != 1 ]; then
    echo "with-standins.sh runs only inside the test network namespace (support/netns-run.sh)" >&2
    exit 1
fi
: "${STANDIN_MODEM:?STANDIN_MODEM is not set}"
scratch=$(mktemp -d) || exit 1
STANDIN_RECORDS=$scratch/records.jsonl
export STANDIN_RECORDS
"$STANDIN_MODEM" --address 192.168.1.254 --port 23 >"$STANDIN_RECORDS" 2>"$scratch/accepting.err" &
accepting=$!
"$STANDIN_MODEM" --address 127.0.0.2 --port 23 --refuse-logins >"$scratch/refusing.jsonl" \
    2>"$scratch/refusing.err" &
refusing=$!

# Both listen before the command starts.
tries=0
until grep -q '"listening"' "$STANDIN_RECORDS" && grep -q '"listening"' "$scratch/refusing.jsonl"; do
    tries=$((tries + 1))
    if [ $tries -gt 50 ]; then
        echo "the stand-in modems did not start listening:" >&2
        cat "$scratch"/*.err >&2
        kill $accepting $refusing 2>/dev/null
        exit 1
    fi
    sleep 0.1
done

"$@"
status=$?
kill $accepting $refusing 2>/dev/null
wait $accepting $refusing 2>/dev/null
rm -rf "$scratch"
exit $status
