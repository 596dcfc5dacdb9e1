# Sourced by ./run, ./test and .ci/run: makes sure the Debian packages the
# project needs are installed (installs them when run as root).
ZO_DEPS=(cmake g++ make pkg-config qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
         libudev-dev libssl-dev fonts-dejavu-core umockdev libumockdev-dev xvfb xauth xclip trayer wmctrl x11-utils python3-xlib xserver-xephyr dpkg-dev
         # the FAT32 drive of the tests: an image made by mkfs.vfat, mounted through FUSE by fusefat
         fusefat dosfstools fuse3
         # D-Bus services of the tests (udisks2, notifications): a private bus and python3-dbusmock
         dbus dbus-daemon python3-dbusmock
         # the real udisks2 daemon of tst_udisksd: its device manager, polkit, an ext4 image on a loop device
         udisks2 udev polkitd e2fsprogs
         # the format check of ./test
         clang-format)

# The fuzz targets are built with clang and its libFuzzer runtime.
ZO_FUZZ_DEPS=(clang libclang-rt-14-dev)

zo_ensure_deps() {
    zo_ensure_packages "${ZO_DEPS[@]}"
}

# Installs the given Debian packages that are missing (as root), else prints
# the line to run and fails.
zo_ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get install -y -q --no-install-recommends "${missing[@]}"
    else
        echo "Missing Debian packages. Run:"
        echo "  sudo apt-get install -y ${missing[*]}"
        return 1
    fi
}
