#!/usr/bin/env bash
# installAndConsume.sh BUILD_DIR SOURCE_DIR CONSUMERS_DIR LAYOUT C_COMPILER CXX_COMPILER [FLAGS]
# Installs BUILD_DIR (built from SOURCE_DIR) into a temporary prefix, checks the
# installed layout (the folders and options that the file LAYOUT of the build
# names), and builds and runs the consumers of CONSUMERS_DIR against it. The
# consumers are copied out first and compiled through a wrapper that refuses
# any argument naming the source or the build tree, so they see the installed
# package only. FLAGS go to both compilers and linkers (sanitizers).
set -euo pipefail
build=$(cd "$1" && pwd -P) source=$(cd "$2" && pwd -P) consumers=$3 layout=$4 cc=$5 cxx=$6 flags=${7:-}
# shellcheck source=/dev/null
. "$layout"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)
prefix=$work/prefix
fail() { echo "FAILED: $*"; exit 1; }
case "$work/" in "$source"/* | "$build"/*) fail "temporary folder $work lies inside the source or build tree" ;; esac

echo "== cmake --install $build --prefix $prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
libdir=$prefix/$libdir_relative
includedir=$prefix/$includedir_relative
bindir=$prefix/$bindir_relative
mandir=$prefix/$mandir_relative

# ---- Layout ---------------------------------------------------------------
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ -f "$PKG_CONFIG_PATH/mthb.pc" ] || fail "mthb.pc not installed in $PKG_CONFIG_PATH"
[ "$(pkg-config --variable=libdir mthb)" = "$libdir" ] || fail "mthb.pc names libdir $(pkg-config --variable=libdir mthb)"
for library in mthb sys stdv mthc mthl; do
    file=$(find "$libdir" -maxdepth 1 -type f -name "lib$library.so.*.*.*")
    [ -n "$file" ] || fail "lib$library.so.X.Y.Z not installed"
    soname=$(objdump -p "$file" | awk '/SONAME/ {print $2}')
    [ -e "$libdir/$soname" ] && [ "$soname" != "lib$library.so" ] \
        || fail "lib$library has no versioned soname ($soname)"
    runpath=$(objdump -p "$file" | awk '/RUNPATH|RPATH/ {print $2}')
    [ "$runpath" = '$ORIGIN' ] || fail "lib$library runs with the path '$runpath', not \$ORIGIN"
done
for header in mthb.h mthb.hpp records.hpp classifier.hpp csys.h cstd.h cmath_nmmatrix.h cmath_double.h; do
    [ -f "$includedir/mthb/$header" ] || fail "mthb/$header not installed"
    [ ! -e "$includedir/$header" ] || fail "$header installed outside include/mthb/"
done
programs=()
[ "$tools" = ON ] && programs+=(mthb-classify)
[ "$tools" = ON ] && [ "$mpi_tool" = ON ] && programs+=(mthb-train-mpi)
for program in "${programs[@]}"; do
    [ -x "$bindir/$program" ] || fail "$program not installed in $bindir"
    [ -f "$mandir/man1/$program.1" ] || fail "$program.1 not installed in $mandir/man1"
done
# Only the programs and their pages: no test or helper program is installed.
for file in "$bindir"/*; do
    [ -e "$file" ] || continue
    case " ${programs[*]} " in *" $(basename "$file") "*) ;; *) fail "unexpected program installed: $file" ;; esac
done
# The packages' text names the prefix only (binaries carry the build's paths in
# their debugging information, so they are checked by their run paths above).
if grep -rlF -e "$source" -e "$build" "$libdir/cmake" "$libdir/pkgconfig"; then
    fail "installed package files name the source or build tree"
fi
if [ "$linker_script" = ON ]; then
    [ -f "$libdir/libmthb.so" ] && [ ! -L "$libdir/libmthb.so" ] && grep -q '^INPUT(' "$libdir/libmthb.so" \
        || fail "libmthb.so is not the linker script"
else
    [ -L "$libdir/libmthb.so" ] || fail "libmthb.so is not a symlink"
fi

# ---- Compilers that see the installed package only ------------------------
# Every call is logged; an argument (or response file) naming the source or
# the build tree stops the build.
mkdir "$work/guard"
for tool in cc cxx; do
    real=$cc
    [ $tool = cxx ] && real=$cxx
    cat > "$work/guard/$tool" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >> "$work/compile.log"
for argument in "\$@"; do
    text=\$argument
    case "\$argument" in @*) [ -f "\${argument#@}" ] && text=\$(cat "\${argument#@}") ;; esac
    case "\$text" in
        *"$source"* | *"$build"*) echo "guard: '\$argument' points into the mthb source or build tree" >&2; exit 97 ;;
    esac
done
exec "$real" "\$@"
EOF
    chmod +x "$work/guard/$tool"
done
guard_cc=$work/guard/cc guard_cxx=$work/guard/cxx
cp -R "$consumers/consumer-c" "$consumers/consumer-cpp" "$consumers/version-requests" "$work/"

# ---- Versions ---------------------------------------------------------------
version=$(pkg-config --modversion mthb)
IFS=. read -r major minor patch <<< "$version"
echo "== versions: pkg-config $version"
requests="any;$major.$minor;$version|EXACT;$major.$minor...<$major.$((minor + 1))"
requests+=";$major.$minor.$((patch + 1));$major.$((minor + 1));$((major + 1)).0"
[ "$minor" -eq 0 ] || requests+=";$major.$((minor - 1))"
cmake -S "$work/version-requests" -B "$work/requests" -DCMAKE_PREFIX_PATH="$prefix" "-DREQUESTS=$requests" \
      > "$work/requests.log" || { cat "$work/requests.log"; fail "version requests"; }
expect() {
    grep -qxF -- "-- request $1: $2" "$work/requests.log" \
        || { cat "$work/requests.log"; fail "find_package(mthb $1): expected '$2'"; }
}
expect any "found $version"
expect "$major.$minor" "found $version"
expect "$version|EXACT" "found $version"
expect "$major.$minor...<$major.$((minor + 1))" "found $version"
expect "$major.$minor.$((patch + 1))" "not found"  # a later patch than installed
expect "$major.$((minor + 1))" "not found"
expect "$((major + 1)).0" "not found"
if [ "$minor" -gt 0 ]; then
    # An earlier minor release: before 1.0 the interface may have changed since.
    if [ "$major" -eq 0 ]; then expect "$major.$((minor - 1))" "not found"; else expect "$major.$((minor - 1))" "found $version"; fi
fi

# Asserts that a program (run with the given environment) loads libmthb from
# the prefix.
loads_installed() { # program, then the environment
    local program=$1 loaded
    shift
    loaded=$(env -u LD_LIBRARY_PATH "$@" ldd "$program" | awk '$1 ~ /^libmthb\.so/ {print $3}')
    [ -n "$loaded" ] && [ "$(dirname "$(readlink -f "$loaded")")" = "$libdir" ] \
        || fail "$program loads libmthb from '$loaded', not from $libdir"
}

# ---- C++ consumer -------------------------------------------------------------
echo "== C++ consumer: find_package(mthb $major.$minor), target mthb::mthb"
# The consumer sets no standard; mthb::mthb requires C++17 (the headers
# static_assert it). The compiler's default may already be C++17, so the
# consumer is configured as a project asking for C++11 would be: only the
# target's requirement then raises it to C++17.
grep -q 'INTERFACE_COMPILE_FEATURES "cxx_std_17"' "$libdir/cmake/mthb/mthbTargets.cmake" \
    || fail "mthb::mthb does not require cxx_std_17"
cmake -S "$work/consumer-cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_STANDARD=11 \
      -DCMAKE_C_COMPILER="$guard_cc" -DCMAKE_CXX_COMPILER="$guard_cxx" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/cpp.log" \
    || { cat "$work/cpp.log"; fail "configuring the C++ consumer"; }
cmake --build "$work/cpp" > "$work/cpp-build.log" || { cat "$work/cpp-build.log"; fail "building the C++ consumer"; }
grep -qF -- "$includedir" "$work/compile.log" || fail "the C++ consumer was not compiled through the guard"
loads_installed "$work/cpp/consumer"
env -u LD_LIBRARY_PATH "$work/cpp/consumer" "$work/consumer.mthb"

# ---- C consumer: pkg-config alone -------------------------------------------
echo "== C consumer: pkg-config mthb alone, then a bare -lmthb"
# shellcheck disable=SC2046,SC2086
build_c() { # output, then the flags that find mthb
    local out=$1
    shift
    "$guard_cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $flags -o "$work/$out" "$work/consumer-c/consumer.c" "$@"
}
# Asserts that the C consumer runs (with the given environment) against the
# libraries of the prefix and reports the installed version.
run_c() { # program, then the environment
    local program=$1
    shift
    loads_installed "$work/$program" "$@"
    env -u LD_LIBRARY_PATH "$@" "$work/$program" > "$work/$program.out" || { cat "$work/$program.out"; fail "$program"; }
    cat "$work/$program.out"
    [ "$(head -n 1 "$work/$program.out")" = "mthb $version" ] || fail "$program loaded another mthb than $version"
}
# shellcheck disable=SC2046
build_c c-rpath $(pkg-config --cflags --libs mthb) -Wl,-rpath,"$(pkg-config --variable=libdir mthb)"
run_c c-rpath
# shellcheck disable=SC2046
build_c c-plain $(pkg-config --cflags --libs mthb)
run_c c-plain LD_LIBRARY_PATH="$libdir"
if [ "$linker_script" = ON ]; then
    # The linker script alone, found by -lmthb or named by its path (as
    # find_library gives it), brings the siblings along.
    build_c c-bare -I"$includedir" -L"$libdir" -lmthb
    run_c c-bare LD_LIBRARY_PATH="$libdir"
    build_c c-script -I"$includedir" "$libdir/libmthb.so"
    run_c c-script LD_LIBRARY_PATH="$libdir"
fi

# ---- The programs -------------------------------------------------------------
[ "$tools" = ON ] || { echo "== every consumer ran against the installed package (no tools built)"; exit 0; }
echo "== installed mthb-classify"
loads_installed "$bindir/mthb-classify"
help=$(env -u LD_LIBRARY_PATH "$bindir/mthb-classify" --help) || fail "the installed mthb-classify --help"
grep -q "usage: mthb-classify" <<< "$help" || fail "the installed mthb-classify --help printed: $help"
status=0
printed=$(env -u LD_LIBRARY_PATH "$bindir/mthb-classify" --version 2>&1) || status=$?
if [ "$status" -eq 2 ] && ! grep -q -- "--version" <<< "$help"; then
    echo "(this mthb-classify has no --version yet)"
else
    [ "$status" -eq 0 ] && [ "$printed" = "mthb-classify (mthb) $version" ] \
        || fail "mthb-classify --version printed '$printed' (status $status)"
fi
if [ "$mpi_tool" = ON ]; then
    echo "== installed mthb-train-mpi"
    loads_installed "$bindir/mthb-train-mpi"
fi
echo "== every consumer ran against the installed package"
