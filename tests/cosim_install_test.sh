#!/bin/sh
# libtarnwheel as installed: `cmake --install` of the release build into a
# fresh prefix, then the README's C example built through pkg-config (shared
# and static) and through a CMake project with find_package(tarnwheel), and
# run on an image.
#
#     cosim_install_test.sh BUILD_DIR SOURCE_DIR TARNWHEEL
set -eu
build=$1 src=$2 tarnwheel=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for tool in cmake pkg-config cc; do
    command -v $tool > /dev/null || { echo "no $tool: skipped"; exit 77; }
done
cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
"$tarnwheel" "$tmp/t" 42 200 > /dev/null
# The README's example: the ```c block after its mark.
awk '/^<!-- libtarnwheel example -->$/ { mark = 1; next } mark && /^```c$/ { on = 1; next }
     on && /^```$/ { exit } on' "$src/README.md" > "$tmp/check.c"
test -s "$tmp/check.c"
export PKG_CONFIG_PATH=$(dirname "$(find "$tmp/prefix" -name tarnwheel.pc)")
cc -std=c89 -pedantic -Werror $(pkg-config --cflags tarnwheel) "$tmp/check.c" -o "$tmp/check-shared" \
    $(pkg-config --libs tarnwheel) -Wl,-rpath,"$(pkg-config --variable=libdir tarnwheel)"
cc -std=c89 -pedantic -Werror $(pkg-config --cflags tarnwheel) "$tmp/check.c" -o "$tmp/check-static" \
    "$(pkg-config --variable=libdir tarnwheel)/libtarnwheel.a" \
    $(pkg-config --static --libs-only-l tarnwheel | sed 's/-ltarnwheel *//')
mkdir "$tmp/consumer"
cp "$tmp/check.c" "$tmp/consumer/"
cat > "$tmp/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(tarnwheel 1 REQUIRED)
add_executable(check-cmake check.c)
target_link_libraries(check-cmake PRIVATE tarnwheel::tarnwheel)
add_executable(check-cmake-static check.c)
target_link_libraries(check-cmake-static PRIVATE tarnwheel::tarnwheel_static)
CMAKE
cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" > /dev/null
cmake --build "$tmp/consumer/build" > /dev/null
for p in "$tmp/check-shared" "$tmp/check-static" "$tmp/consumer/build/check-cmake" \
         "$tmp/consumer/build/check-cmake-static"; do
    out=$("$p" "$tmp/t.bin")
    echo "$out" | grep -q '^agree: [0-9]* instructions$' || { echo "$p: $out"; exit 1; }
    if "$p" "$tmp/t.bin" 100 > "$tmp/out"; then echo "$p: the planted value passed"; exit 1; fi
    grep -q '^retired 1[0-9][0-9]: ' "$tmp/out" || { echo "$p:"; cat "$tmp/out"; exit 1; }
done
echo "installed libtarnwheel: pkg-config and find_package builds agree and find the planted value"
