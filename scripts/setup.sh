# Shared by scripts/play and scripts/test: installs missing Debian packages and builds.
# Sourced, not run.

QUARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# What building and playing needs; scripts/play installs only these.
QUARVEL_PLAY_PACKAGES=(g++ cmake ninja-build pkg-config
  portaudio19-dev libflac-dev libasound2-dev zlib1g-dev nlohmann-json3-dev alsa-utils)
# What the test suite, the benchmarks and the installed extras (manual page, Python module) need
# besides (scripts/test).
# GStreamer's core, base and good sets build and check the GStreamer plugin (gst/); never its bad,
# ugly or libav sets, which bring module decoders of other projects.
QUARVEL_TEST_PACKAGES=(clang lld valgrind libgtest-dev libbenchmark-dev flac tmux help2man python3
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-alsa)

# quarvel_install_deps PACKAGE...   (QUARVEL_APT_OPTIONS adds options to apt-get install)
quarvel_install_deps() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  local opts=(-y -qq ${QUARVEL_APT_OPTIONS:-})
  "${sudo[@]}" apt-get install "${opts[@]}" "${missing[@]}" >/dev/null 2>&1 ||
    { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install "${opts[@]}" "${missing[@]}"; }
}

# quarvel_build DIR TARGET|all [cmake options...]
# Configures every time (quick once configured) so that options given now take effect.
quarvel_build() {
  local dir=$1 target=$2; shift 2
  cmake -S "$QUARVEL_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --target "$target" -- ${QUARVEL_JOBS:+-j "$QUARVEL_JOBS"}
}

# quarvel_build_player DIR: the player alone; a folder that scripts/test configured keeps its
# tests and benchmarks configured (they are just not built here).
quarvel_build_player() {
  local dir=$1
  if [ -f "$dir/build.ninja" ]; then
    cmake --build "$dir" --target quarvel123 -- ${QUARVEL_JOBS:+-j "$QUARVEL_JOBS"}
  else
    quarvel_build "$dir" quarvel123 -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=OFF
  fi
}
