# Shared by the scripts of this folder: where the checkout and the cache are, and how a slow result is cached.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cache=${QUILLON_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillonmd}

say() { echo "$*" >&2; }

fail() {
    say "${0##*/}: $*"
    exit 1
}

# cached NAME RECIPE [FACT...]
# Prints the folder that the script RECIPE fills, running it first unless it has run already with the same text and the
# same FACTs. Checkouts that ask at the same time wait for the first.
cached() {
    local name=$1 recipe=$root/scripts/recipes/$2 folder
    shift 2
    folder=$cache/$name-$({ cat "$recipe"; echo "$@"; } | sha256sum | cut -c1-12)
    if [[ ! -e $folder.done || ! -d $folder ]]; then
        mkdir -p "$cache"
        (
            flock 9
            [[ -e $folder.done && -d $folder ]] && exit
            say "Preparing $name in $folder"
            rm -rf "$folder" "$folder.done"
            mkdir "$folder"
            if ! "$recipe" "$folder" </dev/null >"$folder.log" 2>&1 9>&-; then
                tail -n 30 "$folder.log" >&2
                fail "could not prepare $name; see $folder.log"
            fi
            touch "$folder.done"
        ) 9>"$folder.lock" || exit
    fi
    echo "$folder"
}
