# Sourced by the scripts that run the Windows build under Wine: the settings
# every run shares, the check that Wine can run here, and a ready prefix.
#   zo_wine_check        prints why Wine cannot run (one line) and fails
#   zo_wine_template DIR makes DIR a booted prefix once (locked, reused)
#   zo_wine_copy DIR NEW copies the prefix DIR to NEW (a fresh machine)

# Wine's own messages: loader errors only (plain -all hides a missing DLL);
# no .NET or HTML engine prompts; no menu entries made in $HOME.
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

zo_wine_check() {
    local tool
    for tool in wine wineboot wineserver xvfb-run; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "Windows tests skipped: $tool is not installed (apt-get install wine wine64 xvfb)"
            return 1
        fi
    done
    if [ ! -x /usr/lib/wine/wine64 ]; then
        echo "Windows tests skipped: the 64-bit Wine loader is missing (apt-get install wine64)"
        return 1
    fi
    return 0
}

zo_wine_template() {
    local dir=$1
    mkdir -p "$(dirname "$dir")"
    (
        flock 9
        if [ ! -f "$dir/.zo-ready" ]; then
            rm -rf "$dir"
            WINEPREFIX=$dir wineboot -i >/dev/null 2>&1 || exit 1
            WINEPREFIX=$dir wineserver -w
            touch "$dir/.zo-ready"
        fi
    ) 9>"$dir.lock"
}

zo_wine_copy() {
    rm -rf "$2"
    cp -a "$1" "$2"
}

# A Linux path as Wine's Z: drive names it.
zo_wine_path() {
    printf 'Z:%s' "${1//\//\\}"
}
