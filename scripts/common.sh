# Shared by scripts/run and scripts/test: installs what is missing, configures, builds.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian 12 packages the build, the tests and the figures need.
DUET_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libudev-dev libfreexl-dev libseccomp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev libhidapi-dev
  clang libclang-rt-14-dev clang-format
  python3 python3-xlwt python3-xlrd python3-jsonschema
  fonts-wqy-microhei xvfb xauth imagemagick hyperfine strace
  openbox xdotool x11-utils libxcb1-dev weston xwayland qt6-wayland
  dbus-daemon at-spi2-core python3-pyatspi
  desktop-file-utils appstream dpkg-dev file groff-base lintian python3-debian
  qemu-system-x86 busybox-static cpio udev
  libsqlite3-dev libpq-dev postgresql
  libmicrohttpd-dev chromium prometheus
)

ensure_packages() {
  local missing=()
  for pkg in "${DUET_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"
  fi
}

# build_tree DIR [cmake args...]: configure and build. Configuring again is cheap and
# makes a changed option take effect in an existing tree.
build_tree() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$(nproc)"
}
