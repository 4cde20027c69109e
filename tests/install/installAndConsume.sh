#!/usr/bin/env bash
# installAndConsume.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER [FLAGS]
# Installs BUILD_DIR into a temporary prefix and builds and runs the consumers
# of SOURCE_DIR against it; FLAGS go to both compilers and linkers (sanitizers).
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4 flags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "== cmake --install $build --prefix $prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

export PKG_CONFIG_PATH=$(find "$prefix" -type d -name pkgconfig | head -n 1)
[ -f "$PKG_CONFIG_PATH/mthb.pc" ] || { echo "mthb.pc not installed"; exit 1; }
libdir=$(pkg-config --variable=libdir mthb)
for library in mthb sys stdv mthc mthl; do
    soname=$(objdump -p "$libdir/lib$library.so" | awk '/SONAME/ {print $2}')
    [ -e "$libdir/$soname" ] && [ "$soname" != "lib$library.so" ] \
        || { echo "lib$library.so has no versioned soname ($soname)"; exit 1; }
done
for header in mthb.h mthb.hpp csys.h cstd.h cmath_nmmatrix.h cmath_double.h; do
    [ -f "$prefix/include/mthb/$header" ] || { echo "mthb/$header not installed"; exit 1; }
    [ ! -e "$prefix/include/$header" ] || { echo "$header installed outside include/mthb/"; exit 1; }
done

echo "== C++ consumer: find_package(mthb), target mthb::mthb"
cmake -S "$source/consumer-cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/cpp.log" \
    || { cat "$work/cpp.log"; exit 1; }
cmake --build "$work/cpp" || exit 1
"$work/cpp/consumer"

echo "== C consumer: pkg-config mthb"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $flags -o "$work/c-consumer" "$source/consumer-c/consumer.c" \
      $(pkg-config --cflags --libs mthb) -Wl,-rpath,"$libdir"
"$work/c-consumer"
echo "== both consumers ran against the installed package"
