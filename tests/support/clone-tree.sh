#!/bin/sh
# Makes DEST a clone of the git tree SOURCE as it stands: its commits, and its
# uncommitted changes and new files on top, so that a check runs what is being
# tested rather than the last commit alone.
#
#   clone-tree.sh SOURCE DEST
source=${1:?usage: clone-tree.sh SOURCE DEST}
dest=${2:?usage: clone-tree.sh SOURCE DEST}
git clone -q --no-hardlinks "$source" "$dest" || { echo "cannot clone $source" >&2; exit 1; }
# Into the index too, so that files added but not committed are tracked there
# as here.
(cd "$source" && git diff --binary HEAD) | (cd "$dest" && git apply --index --allow-empty) \
    || { echo "cannot carry the uncommitted changes of $source over" >&2; exit 1; }
(cd "$source" && git ls-files -z --others --exclude-standard | tar --null -T - -cf -) \
    | tar -C "$dest" -xf - || { echo "cannot carry the new files of $source over" >&2; exit 1; }
