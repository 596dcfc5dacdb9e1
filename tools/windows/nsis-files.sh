#!/usr/bin/env bash
# Writes the NSIS lines that remove the files of a staged folder (and its
# subfolders once empty): the uninstaller removes what it installed and
# nothing else.
#   nsis-files.sh <staged folder> > files.nsh
set -euo pipefail
cd "$1"
find . -type f | sort | while read -r f; do
    f=${f#./}
    printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
done
find . -mindepth 1 -type d | sort -r | while read -r d; do
    d=${d#./}
    printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
done
