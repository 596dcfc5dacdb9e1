#!/usr/bin/env bash
# Lays out a Windows program with exactly the DLLs it needs: the program, the
# platform plugin platforms/qwindows.dll, and every DLL either of them imports,
# directly or through another, that comes from Qt or the mingw-w64 runtime
# (found by reading the import tables; the system's own DLLs are left out).
#   deploy.sh <program.exe> <output folder> [Qt prefix]
set -euo pipefail
program=$1
out=$2
qt=${3:-/opt/qt5-mingw64}
objdump=x86_64-w64-mingw32-objdump

# Where a DLL that is not the system's can come from, first match wins.
search=("$qt/bin")
gccdir=$(dirname "$(x86_64-w64-mingw32-g++ -print-libgcc-file-name)")
search+=("$gccdir" /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)

find_dll() {
    local dir name=$1
    for dir in "${search[@]}"; do
        # Import tables name DLLs in any letter case.
        local hit
        hit=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null || true)
        if [ -n "$hit" ]; then
            printf '%s' "$hit"
            return 0
        fi
    done
    return 1
}

declare -A seen=()
copy_with_imports() {
    local file=$1 dest=$2 dll path
    mkdir -p "$dest"
    cp "$file" "$dest/"
    while read -r dll; do
        local key=${dll,,}
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        if path=$(find_dll "$dll"); then
            copy_with_imports "$path" "$out"
        fi
    done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
}

rm -rf "$out"
copy_with_imports "$program" "$out"
copy_with_imports "$qt/plugins/platforms/qwindows.dll" "$out/platforms"
x86_64-w64-mingw32-strip --strip-unneeded "$out/$(basename "$program")"
(cd "$out" && find . -type f | sort)
