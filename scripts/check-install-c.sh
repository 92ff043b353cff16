#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks it as another program's developer would:
# the C example (compiled as C99 with -Wall -Wextra -pedantic) built through pkg-config and
# through find_package renders a song bit-identical to the C++ example; the shared library
# exports only the public interfaces and can be unloaded; pkg-config --static names each
# dependency once; the manual page shows; the installed Python module loads a song.
#   scripts/check-install-c.sh BUILD_DIR [CORPUS_DIR]
set -euo pipefail
build=$1
corpus=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libquarvel.pc | head -1)")/..
libdir=$(cd "$libdir" && pwd)
export PKG_CONFIG_PATH=$libdir/pkgconfig LD_LIBRARY_PATH=$libdir
fail() { echo "FAIL: $*" >&2; exit 1; }

# A corpus song when there is one (an XM, so that more than the MOD path is compared).
song=$root/examples/quarvel-demo.mod
if [ -n "$corpus" ] && [ -f "$corpus/pekka-kana-2/intro.xm" ]; then song=$corpus/pekka-kana-2/intro.xm; fi

# pkg-config: the C program, shared and static; the C++ program as the reference.
cc -std=c99 -Wall -Wextra -pedantic -Werror "$root/examples/minimal.c" $(pkg-config --cflags libquarvel) \
  -o "$tmp/c-pc" $(pkg-config --libs libquarvel)
cc -std=c99 -Wall -Wextra -pedantic -Werror -c "$root/examples/minimal.c" $(pkg-config --cflags libquarvel) -o "$tmp/c.o"
cc "$tmp/c.o" -o "$tmp/c-pc-static" -Wl,-Bstatic -lquarvel -Wl,-Bdynamic -L"$libdir" \
  $(pkg-config --libs-only-l --static libquarvel | sed 's/-lquarvel//')
c++ -std=c++17 "$root/examples/minimal.cpp" $(pkg-config --cflags libquarvel) -o "$tmp/cpp" $(pkg-config --libs libquarvel)

# pkg-config --static: every library once, the C++ runtime among them.
static_libs=$(pkg-config --libs --static libquarvel)
dupes=$(tr ' ' '\n' <<<"$static_libs" | grep '^-l' | sort | uniq -d)
[ -z "$dupes" ] || fail "pkg-config --static repeats $dupes: $static_libs"
grep -q -- '-lstdc++' <<<"$static_libs" || fail "pkg-config --static lacks the C++ runtime: $static_libs"

# find_package(quarvel) and quarvel::quarvel.
cmake -S "$root/examples/cmake-consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/consumer" >/dev/null || fail "find_package build"

"$tmp/cpp" "$song" >"$tmp/ref.raw" 2>/dev/null
[ "$(stat -c %s "$tmp/ref.raw")" -gt 48000 ] || fail "the C++ example rendered almost nothing"
for exe in "$tmp/c-pc" "$tmp/c-pc-static" "$tmp/consumer/minimal-c" "$tmp/consumer/minimal-c-static" \
           "$tmp/consumer/minimal-cpp"; do
  "$exe" "$song" >"$tmp/out.raw" 2>"$tmp/err" || { cat "$tmp/err"; fail "$exe failed"; }
  cmp -s "$tmp/ref.raw" "$tmp/out.raw" || fail "$exe renders other samples than the C++ interface"
done

# Exports: only quarvel_* functions and the quarvel namespace; no unique symbols.
so=$(readlink -f "$libdir/libquarvel.so")
others=$(nm -D --defined-only "$so" | c++filt | awk '{ $1 = ""; $2 = ""; print }' | sed 's/^ *//' |
  grep -v -E '^quarvel_|^quarvel::|^(typeinfo|typeinfo name|vtable) for quarvel::|^QUARVEL_' || true)
[ -z "$others" ] || fail "the shared library exports more than its interfaces: $(head -5 <<<"$others")"
! readelf --dyn-syms -W "$so" | grep -q UNIQUE || fail "unique symbols keep the library loaded"
cat >"$tmp/unload.c" <<'C'
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
static int mapped(void) {
  char line[4096]; int found = 0; FILE *maps = fopen("/proc/self/maps", "r");
  while (maps && fgets(line, sizeof line, maps)) if (strstr(line, "libquarvel")) found = 1;
  if (maps) fclose(maps);
  return found;
}
int main(int argc, char **argv) {
  void *lib = dlopen(argv[argc - 1], RTLD_NOW | RTLD_LOCAL);
  const char *(*version)(void);
  if (!lib) { fprintf(stderr, "%s\n", dlerror()); return 1; }
  *(void **)&version = dlsym(lib, "quarvel_library_version");
  if (!version || !version()[0] || !mapped()) return 2;
  dlclose(lib);
  return mapped() ? 3 : 0;
}
C
cc -std=c99 "$tmp/unload.c" -o "$tmp/unload" -ldl
"$tmp/unload" "$so" || fail "dlclose does not unload the library (status $?)"

# The manual page.
MANPAGER=cat MANWIDTH=80 man -M "$prefix/share/man" quarvel123 2>/dev/null | grep -q -- '--render' ||
  fail "man -M $prefix/share/man quarvel123 does not show the page"

# The installed Python module, found through its own path to the library.
python=$(command -v python3)
pydir=$(dirname "$(find "$prefix" -path '*quarvel/__init__.py' | head -1)")/..
(cd "$tmp" && env -u LD_LIBRARY_PATH PYTHONPATH="$pydir" "$python" -c \
  'import quarvel, sys; m = quarvel.Module(sys.argv[1]); print(m.duration, m.metadata["title"])' "$song") \
  >"$tmp/py.txt" || fail "the installed Python module"
grep -q '^[0-9]' "$tmp/py.txt" || fail "Python printed $(cat "$tmp/py.txt")"
echo "installed library checked: C through pkg-config and find_package, exports, unloading, man page, Python"
