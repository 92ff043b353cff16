# Shared by scripts/play and scripts/test: installs missing Debian packages and builds.
# Sourced, not run.

QUARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUARVEL_PACKAGES=(g++ clang cmake ninja-build pkg-config libgtest-dev libbenchmark-dev
  portaudio19-dev libflac-dev libasound2-dev zlib1g-dev flac tmux help2man python3)

quarvel_install_deps() {
  local missing=() p
  for p in "${QUARVEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
    { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq "${missing[@]}"; }
}

# quarvel_build DIR [cmake options...]
quarvel_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$QUARVEL_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  else
    # The options reach a build directory made before they existed, too.
    cmake -S "$QUARVEL_ROOT" -B "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" -- ${QUARVEL_JOBS:+-j "$QUARVEL_JOBS"}
}
