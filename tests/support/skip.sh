# Sourced by the test scripts. skip REASON: exit 77, which CTest counts as a
# skip, for want of something this machine does not have. Under CI=true
# everything a test needs can be had (CI runs as root with every package), so
# a missing piece there is a broken set-up and fails instead.
skip()
{
    if [ "$CI" = true ]; then
        echo "FAIL: CI=true, yet $*" >&2
        exit 1
    fi
    echo "SKIP: $*" >&2
    exit 77
}
