#!/bin/sh
# The installed tree as a new user meets it: cmake --install into a fresh
# prefix, the C example built through pkg-config alone and run against the
# installed muxsim. The installed library shows exactly the exports of its
# version script, and the installed chanview finds it under the prefix.
#   installed_user.sh CMAKE BUILD_DIR LIBDIR PKG_CONFIG CC C_SOURCE MAP_FILE [CFLAGS...]
set -eu
cmake=$1 build=$2 libdir=$3 pkgconfig=$4 cc=$5 src=$6 map=$7
shift 7
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "$*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
lib=$prefix/$libdir/libchanlink.so.1
for f in bin/chanview bin/muxsim include/chanlink.h "$libdir/libchanlink.so" "$libdir/libchanlink.so.1.0.0" \
         "$libdir/pkgconfig/chanlink.pc"; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ -L "$lib" ] || fail "libchanlink.so.1 is no link to the versioned file"
readelf -d "$lib" | grep -q 'Library soname: \[libchanlink.so.1\]' || fail "SONAME is not libchanlink.so.1"

# Only the names of the version script's global section are visible.
want=$(sed -n '/global:/,/local:/p' "$map" | sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' | sort)
got=$(nm -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sort)
[ "$(echo "$want" | wc -l)" -eq 15 ] || fail "the version script does not list fifteen exports"
[ "$got" = "$want" ] || fail "exported: $got"

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$("$pkgconfig" --variable=prefix chanlink)" = "$prefix" ] || fail "chanlink.pc names another prefix"
flags=$("$pkgconfig" --cflags --libs chanlink)
libpath=$("$pkgconfig" --variable=libdir chanlink)
# shellcheck disable=SC2086  # the flags are words
"$cc" "$@" -Wall -Wextra -Werror "$src" -o "$prefix/c_user" $flags -Wl,-rpath,"$libpath"
loaded() { readlink -f "$(ldd "$1" | awk '$1 == "libchanlink.so.1" { print $3 }')"; }
for exe in "$prefix/c_user" "$prefix/bin/chanview"; do
    [ "$(loaded "$exe")" = "$(readlink -f "$lib")" ] || fail "$exe does not load $lib"
done

"$here/run_with_muxsim.sh" "$prefix/bin/muxsim" -- "$prefix/c_user"
