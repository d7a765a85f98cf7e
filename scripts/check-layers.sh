#!/usr/bin/env bash
# Keeps the layers of src/ in order: a folder includes only folders of a lower layer
# (or itself), no two folders include each other, no Qt header reaches a core folder,
# and the tools that link only the core include nothing of the window.
# Usage: scripts/check-layers.sh [ROOT]   (exit 1 and one line per fault)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# Folder and layer, lowest first. Folders of one layer may not include each other.
declare -A rank=(
    [base]=0 [link]=1 [protocol]=2 [devices]=3 [document]=4
    [operations]=5 [firmware]=5
    [resources]=6 [demo]=7 [monitor]=8
)
core=(base link protocol devices document operations firmware)
core_tools=(cli probe-sim exporter)

faults=0
fault() {
    echo "$1"
    faults=$((faults + 1))
}

is_core() {
    local f
    for f in "${core[@]}"; do [ "$f" = "$1" ] && return 0; done
    return 1
}

# Every folder under src/ needs a place in the table.
for dir in "$root"/src/*/; do
    folder="$(basename "$dir")"
    [ -n "${rank[$folder]+x}" ] || fault "src/$folder: folder has no layer in scripts/check-layers.sh"
done

declare -A edges=()
while IFS= read -r line; do
    file="${line%%:*}"
    rest="${line#*:}"
    rest="${rest#*:}"
    rel="${file#"$root"/src/}"
    from="${rel%%/*}"
    if [[ "$rest" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([a-z0-9_-]+)/ ]]; then
        to="${BASH_REMATCH[1]}"
        [ "$to" = "$from" ] && continue
        [ -n "${rank[$to]+x}" ] || continue
        edges["$from>$to"]=1
        if [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
            fault "src/$rel: includes $to/, which is not below $from/ ($rest)"
        fi
    elif [[ "$rest" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*|qt[a-z]*/)[^\>]*\> ]]; then
        if is_core "$from"; then fault "src/$rel: Qt header in the core folder $from/ ($rest)"; fi
    fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$root/src" --include='*.h' --include='*.cpp')

for edge in "${!edges[@]}"; do
    a="${edge%%>*}"
    b="${edge#*>}"
    if [ -n "${edges["$b>$a"]+x}" ] && [[ "$a" < "$b" ]]; then
        fault "src/$a and src/$b include each other"
    fi
done

# The command-line tools link only the core.
for tool in "${core_tools[@]}"; do
    [ -d "$root/tools/$tool" ] || continue
    while IFS= read -r line; do
        file="${line%%:*}"
        rest="${line#*:}"
        rest="${rest#*:}"
        if [[ "$rest" =~ \"([a-z0-9_-]+)/ ]]; then
            to="${BASH_REMATCH[1]}"
            if [ -n "${rank[$to]+x}" ] && ! is_core "$to"; then
                fault "${file#"$root"/}: tool includes the window folder $to/"
            fi
        elif [[ "$rest" =~ \<(Q[A-Za-z]*|qt[a-z]*/) ]]; then
            fault "${file#"$root"/}: Qt header in a core-only tool"
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$root/tools/$tool" \
                 --include='*.h' --include='*.cpp')
done

if [ "$faults" -ne 0 ]; then
    echo "check-layers: $faults fault(s)"
    exit 1
fi
echo "check-layers: src/ is layered (${#edges[@]} folder edges, all downwards)"
