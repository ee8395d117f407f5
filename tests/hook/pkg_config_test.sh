#!/bin/sh
# Builds a C program against the installed hook the way the README says, through zokcrash-hook.pc, once on
# the shared library and once on the static archive, and runs both from the app folder beside zokcrash.
# usage: pkg_config_test.sh BUILD_DIR
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$1" --prefix "$tmp/zok" > /dev/null
cat > "$tmp/app.c" <<'C'
#include <stddef.h>
#include <zokcrash_hook.h>
int main(void) { return zok_crash_hook_install(NULL); }
C
export PKG_CONFIG_PATH="$tmp/zok/lib/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$tmp/zok/shared" "$tmp/app.c" $(pkg-config --cflags --libs zokcrash-hook)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$tmp/zok/static" "$tmp/app.c" $(pkg-config --cflags zokcrash-hook) \
  "$(pkg-config --variable=libdir zokcrash-hook)/libzokcrash-hook.a"
ldd "$tmp/zok/shared" | grep -q "$tmp/zok/lib/libzokcrash-hook.so.1" || { echo "shared: not linked to the installed library" >&2; exit 1; }
if ldd "$tmp/zok/static" | grep -q libzokcrash-hook; then echo "static: linked to the shared library" >&2; exit 1; fi
"$tmp/zok/shared" || { echo "shared: install gave $?" >&2; exit 1; }
"$tmp/zok/static" || { echo "static: install gave $?" >&2; exit 1; }
rm "$tmp/zok/zokcrash"
status=0
"$tmp/zok/shared" || status=$?
[ "$status" -eq 2 ] || { echo "shared without zokcrash: install gave $status, not ENOENT" >&2; exit 1; }
echo "pkg-config: both builds link and install the hook"
