#!/bin/sh
# Configuring with a server address that is not a numeric IPv4 address stops
# with a message that says what is expected; a good one configures.
# Usage: acs-address-check.sh SOURCE_DIR SCRATCH_DIR
source_dir=$1
scratch=$2
failures=0

for bad in "" "kelto.fr" "203.0.113" "203.0.113.10.1" "256.0.0.1" "203.0.113.010" \
           "-1.0.0.1" "1.2.3.4/24" "http://203.0.113.10"; do
    rm -rf "$scratch"
    if output=$(cmake -S "$source_dir" -B "$scratch" -DBUILD_TESTING=OFF "-DKELTO_ACS_ADDRESS=$bad" 2>&1); then
        echo "FAIL: \"$bad\" was accepted"
        failures=$((failures + 1))
    elif ! printf '%s' "$output" | tr -s ' \n' ' ' | grep -q "it must be a numeric IPv4 address"; then
        echo "FAIL: \"$bad\" was refused without the explanation:"
        printf '%s\n' "$output"
        failures=$((failures + 1))
    fi
done

for good in "0.0.0.0" "198.51.100.7" "255.255.255.255"; do
    rm -rf "$scratch"
    if ! cmake -S "$source_dir" -B "$scratch" -DBUILD_TESTING=OFF "-DKELTO_ACS_ADDRESS=$good" >/dev/null 2>&1; then
        echo "FAIL: \"$good\" was refused"
        failures=$((failures + 1))
    elif ! grep -q "\"$good\"" "$scratch/generated/acsconfig.h"; then
        echo "FAIL: \"$good\" did not reach the generated header"
        failures=$((failures + 1))
    fi
done
rm -rf "$scratch"
[ "$failures" = 0 ] && echo "server address check: all cases behave"
exit "$failures"
