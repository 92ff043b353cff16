#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds examples/minimal.cpp against it through
# pkg-config, once with the shared and once with the static library, then runs both on the demo.
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(find "$tmp/prefix" -name libquarvel.pc -printf '%h\n' | head -1)
export PKG_CONFIG_PATH=$libdir
test -f "$tmp/prefix/include/quarvel/quarvel.hpp"
c++ -std=c++17 "$root/examples/minimal.cpp" $(pkg-config --cflags libquarvel) \
  -o "$tmp/minimal-shared" $(pkg-config --libs libquarvel)
c++ -std=c++17 "$root/examples/minimal.cpp" $(pkg-config --cflags libquarvel) \
  -o "$tmp/minimal-static" -Wl,-Bstatic $(pkg-config --libs libquarvel) -Wl,-Bdynamic \
  $(pkg-config --libs-only-l --static libquarvel | sed 's/-lquarvel//')
for kind in shared static; do
  LD_LIBRARY_PATH="$tmp/prefix/lib:$libdir" "$tmp/minimal-$kind" "$root/examples/quarvel-demo.mod" \
    >"$tmp/out-$kind.raw" 2>"$tmp/err-$kind"
  bytes=$(stat -c %s "$tmp/out-$kind.raw")
  # The demo lasts about 35 seconds: 48000 frames x 4 bytes per second.
  [ "$bytes" -gt $((30 * 48000 * 4)) ] || { echo "$kind: only $bytes bytes rendered"; cat "$tmp/err-$kind"; exit 1; }
  grep -q '^duration: ' "$tmp/err-$kind"
done
cmp "$tmp/out-shared.raw" "$tmp/out-static.raw"
echo "installed library usable through pkg-config (shared and static)"
