#!/bin/sh
# Installs, by name, the Debian 12 packages that building and testing need; only those missing.
set -eu

packages="
build-essential cmake ninja-build ccache pkg-config git
qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-private-dev qt6-svg-dev qt6-websockets-dev
qt6-5compat-dev libqt6opengl6-dev libqt6sql6-sqlite qt6-tools-dev qt6-l10n-tools
qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qt5compat-graphicaleffects
unicode-data unicode-cldr-core fonts-noto-color-emoji
qtkeychain-qt6-dev libsqlite3-dev zlib1g-dev libssl-dev libp11-dev
nlohmann-json3-dev libfuse3-dev fuse3 libexpat1-dev
libbenchmark-dev time tzdata strace valgrind
clang llvm libclang-rt-14-dev
gzip unzip dbus dbus-x11 gnome-keyring libsecret-tools softhsm2 xvfb xauth openbox xdg-utils curl openssl python3
rclone chromium
"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
