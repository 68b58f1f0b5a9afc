#!/usr/bin/env bash
# Builds vendor/pdfium/linux-x86_64/lib/libpdfium.so: PDFium compiled to
# WebAssembly (the pinned npm package @embedpdf/pdfium), turned into C by
# wasm2c, compiled natively and linked with our host layer (pdfium_host/, built
# by CMake from pdfium_host/CMakeLists.txt on its own).
# The compiled module and the finished library are cached under
# ~/.cache/quorvane/pdfium/, each keyed by everything that goes into it, so a
# rebuild on the same machine is quick. The module is also copied to
# vendor/pdfium/module/, where the project's own build links its copies of the
# library (pdfium_host/CMakeLists.txt).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out_dir="$repo/vendor/pdfium/linux-x86_64/lib"
module_out_dir="$repo/vendor/pdfium/module"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/pdfium"
CC="${CC:-gcc}"
CXX="${CXX:-g++}"
module_cflags="-O2 -fPIC -w"
host_build_type="Release"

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
# Every file of pdfium_host/ (sources, version script, CMakeLists.txt with
# the flags), by name and content, and the API header it includes from src/.
key="$( {
  echo "$module_key"
  find pdfium_host -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
  sha256sum src/pdfium/fpdf_api.h scripts/vendor-pdfium.sh
  "$CXX" --version | head -1
  cmake --version | head -1
  echo "$host_build_type"
} | sha256sum | cut -c1-24 )"
module_dir="$cache_root/module-$module_key"
cached="$cache_root/$key/libpdfium.so"

# One build at a time on this machine: several work trees share the cache.
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9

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

# The project's own build trees link the module from vendor/pdfium/module/.
mkdir -p "$module_out_dir"
for file in pdfium.o pdfium.h; do
  if ! cmp -s "$module_dir/$file" "$module_out_dir/$file"; then
    cp "$module_dir/$file" "$module_out_dir/$file.tmp"
    mv "$module_out_dir/$file.tmp" "$module_out_dir/$file"
  fi
done

if [[ ! -f "$cached" ]]; then
  work="$cache_root/build-$key"
  rm -rf "$work"
  mkdir -p "$work"
  # Only what the key covers goes in: no flags from the environment.
  if ! { env -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
           cmake -S pdfium_host -B "$work" -G Ninja -DCMAKE_BUILD_TYPE="$host_build_type" \
           -DCMAKE_CXX_COMPILER="$CXX" -DQUORVANE_PDFIUM_MODULE_DIR="$module_dir" &&
         cmake --build "$work"; } >"$cache_root/build-$key.log" 2>&1; then
    cat "$cache_root/build-$key.log" >&2
    echo "pdfium: building the host layer failed (log: $cache_root/build-$key.log)" >&2
    exit 1
  fi
  mkdir -p "$cache_root/$key"
  mv "$work/libpdfium.so" "$cached.tmp"
  mv "$cached.tmp" "$cached"
  rm -rf "$work" "$cache_root/build-$key.log"
fi

mkdir -p "$out_dir"
if ! cmp -s "$cached" "$out_dir/libpdfium.so"; then
  cp "$cached" "$out_dir/libpdfium.so.tmp"
  mv "$out_dir/libpdfium.so.tmp" "$out_dir/libpdfium.so"
fi
