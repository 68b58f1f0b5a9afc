#!/usr/bin/env bash
# Builds vendor/pdfium/linux-x86_64/lib/libpdfium.so: PDFium compiled to
# WebAssembly (the pinned npm package @embedpdf/pdfium), turned into C by
# wasm2c, compiled natively and linked with our host layer (pdfium_host/).
# The finished library is cached under ~/.cache/quorvane/pdfium/<key>/, keyed
# by everything that goes into it, so a rebuild on the same machine is quick.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out_dir="$repo/vendor/pdfium/linux-x86_64/lib"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/pdfium"
CC="${CC:-gcc}"
CXX="${CXX:-g++}"
module_cflags="-O2 -fPIC -w"
host_cxxflags="-std=c++20 -O2 -fPIC -fvisibility=hidden -Wall -Wextra -Werror"

cd "$repo"
wasm="$repo/node_modules/@embedpdf/pdfium/dist/pdfium.wasm"
integrity="$(node -e 'const l=require("./package-lock.json");process.stdout.write(l.packages["node_modules/@embedpdf/pdfium"].integrity)')"
if [[ ! -f "$wasm" ]] || [[ "$(node -p 'require("./node_modules/@embedpdf/pdfium/package.json").version' 2>/dev/null)" != \
      "$(node -p 'require("./package-lock.json").packages["node_modules/@embedpdf/pdfium"].version')" ]]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
fi

# The translated module is compiled once per package, translator, compiler and
# flags; the library is linked once per host layer on top of that.
module_key="$( {
  echo "$integrity"
  sha256sum "$wasm" | cut -d' ' -f1
  "$CC" --version | head -1
  wasm2c --version
  echo "$module_cflags"
} | sha256sum | cut -c1-24 )"
key="$( {
  echo "$module_key"
  cat pdfium_host/*.cpp pdfium_host/*.h pdfium_host/exports.map src/pdfium/fpdf_api.h "${BASH_SOURCE[0]}"
  "$CXX" --version | head -1
  echo "$host_cxxflags"
} | sha256sum | cut -c1-24 )"
module_dir="$cache_root/module-$module_key"
cached="$cache_root/$key/libpdfium.so"

if [[ ! -f "$module_dir/pdfium.o" ]]; then
  work="$cache_root/build-module-$module_key"
  rm -rf "$work"
  mkdir -p "$work"
  echo "pdfium: translating and compiling the module (a few minutes, once per machine)" >&2
  wasm2c "$wasm" -n pdfium -o "$work/pdfium.c"
  "$CC" $module_cflags -c "$work/pdfium.c" -o "$work/pdfium.o"
  rm "$work/pdfium.c"
  rm -rf "$module_dir"
  mv "$work" "$module_dir"
fi

if [[ ! -f "$cached" ]]; then
  work="$cache_root/build-$key"
  rm -rf "$work"
  mkdir -p "$work"
  for source in pdfium_host/*.cpp; do
    "$CXX" $host_cxxflags -I"$module_dir" -Ipdfium_host -Isrc/pdfium -c "$source" -o "$work/$(basename "$source" .cpp).o"
  done
  "$CXX" -shared -o "$work/libpdfium.so" "$module_dir/pdfium.o" "$work"/*.o \
    -Wl,--version-script=pdfium_host/exports.map -Wl,-soname,libpdfium.so \
    -Wl,--no-undefined -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now -lpthread
  mkdir -p "$cache_root/$key"
  mv "$work/libpdfium.so" "$cached.tmp"
  mv "$cached.tmp" "$cached"
  rm -rf "$work"
fi

mkdir -p "$out_dir"
if ! cmp -s "$cached" "$out_dir/libpdfium.so"; then
  cp "$cached" "$out_dir/libpdfium.so.tmp"
  mv "$out_dir/libpdfium.so.tmp" "$out_dir/libpdfium.so"
fi
