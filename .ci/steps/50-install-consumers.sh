#!/usr/bin/env bash
# Installs the library into a temporary prefix, once static and once shared,
# and builds the example consumers against each from outside the source tree:
# the C11 program through pkg-config, the C++ program through the CMake
# package; each checks a round trip. The shared library must export exactly
# the block_* functions the public header declares and carry a versioned
# SONAME; the installed commands run and report the package's version. Last,
# the library is built into the C++ program by add_subdirectory, which must
# leave blockpack's own tests, commands and install rules out. The frame
# library gets the same: a C11 program through pkg-config and through the
# CMake package, and exactly the functions its public headers declare exported.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/apt.sh
apt_install pkgconf binutils

work=$(mktemp -d "${BLOCKPACK_CI_TMP:-/tmp}/consumers.XXXXXX")

# README.md shows the C program, its build command and the CMake consumer's
# CMakeLists.txt, each as a code block that must be exactly what is built here.
readme_shows() {
  WANT=$1 awk '/^```/ { if (open && block == ENVIRON["WANT"] "\n") found = 1; open = !open; block = ""; next }
               open { block = block $0 "\n" }
               END { exit !found }' README.md || { echo "README.md does not show, as built:"; echo "$1"; exit 1; }
}
c_build='cc -std=c11 -Wall -Wextra -Werror main.c $(pkg-config --cflags --libs blockpack) -o consumer'
readme_shows "$c_build"
readme_shows "$(cat examples/consumer-c/main.c)"
readme_shows "$(cat examples/consumer-cmake/CMakeLists.txt)"

declared=$(sed -n 's/^BLOCK_API [^(]* \**\(block_[a-z_]*\)(.*/\1/p' codec/include/block_codec.h | sort)
frame_declared=$(sed -n 's/^BLOCK_FRAME_API [^(]* \**\(block_[a-z_]*\)(.*/\1/p' frame/include/block_frame.h \
  frame/include/block_planes.h | sort)

# A frame round trip in C11, streamed through two worker threads.
mkdir -p "$work/consumer-frame"
cat > "$work/consumer-frame/main.c" <<'PROGRAM'
#include <block_frame.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    static const char text[] = "frames of blocks, frames of blocks, frames of blocks, frames of blocks";
    unsigned char frame[1024], back[sizeof text];
    block_frame_params params = block_frame_default_params();
    params.threads = 2;
    block_frame_status status;
    block_frame_encoder *encoder = block_frame_encoder_create(&params, &status);
    if (encoder == NULL) return 1;
    size_t used = 0, length = 0;
    status = block_frame_encode(encoder, text, sizeof text, &used, frame, sizeof frame, &length, 1);
    block_frame_encoder_free(encoder);
    size_t written = 0;
    if (status == BLOCK_FRAME_OK) status = block_frame_decompress(frame, length, back, sizeof back, &written);
    const int same = status == BLOCK_FRAME_OK && written == sizeof text && memcmp(back, text, sizeof text) == 0;
    printf("frame of %zu bytes: %s\n", length, same ? "restored" : block_frame_message(status));
    return same ? 0 : 1;
}
PROGRAM
cat > "$work/consumer-frame/CMakeLists.txt" <<'PROGRAM'
cmake_minimum_required(VERSION 3.25)
project(consumer-frame LANGUAGES C CXX)
find_package(blockpack CONFIG REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE blockpack::frame)
PROGRAM

for kind in static shared; do
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  prefix=$work/$kind/prefix
  cmake -S . -B "$work/$kind/build" -DBUILD_SHARED_LIBS=$shared -DBLOCKPACK_BUILD_TESTS=OFF \
    -DBLOCKPACK_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$work/$kind/build" -j4 >/dev/null
  cmake --install "$work/$kind/build" >/dev/null
  libdir=$(dirname "$(find "$prefix" -name blockpack.pc)")/..

  cp -r examples/consumer-c examples/consumer-cmake "$work/$kind/"
  (cd "$work/$kind/consumer-c" && PKG_CONFIG_PATH=$libdir/pkgconfig eval "$c_build" &&
     LD_LIBRARY_PATH=$libdir ./consumer)
  cmake -S "$work/$kind/consumer-cmake" -B "$work/$kind/consumer-cmake/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$kind/consumer-cmake/build" >/dev/null
  "$work/$kind/consumer-cmake/build/consumer"

  # A static frame library brings its C++ runtime and threads through
  # pkg-config's private libraries.
  static_flag=
  [ "$kind" = static ] && static_flag=--static
  cp -r "$work/consumer-frame" "$work/$kind/"
  (cd "$work/$kind/consumer-frame" &&
     cc -std=c11 -Wall -Wextra -Werror main.c \
       $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs $static_flag blockpack-frame) -o consumer &&
     LD_LIBRARY_PATH=$libdir ./consumer)
  cmake -S "$work/$kind/consumer-frame" -B "$work/$kind/consumer-frame/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$kind/consumer-frame/build" >/dev/null
  "$work/$kind/consumer-frame/build/consumer"

  if [ "$kind" = shared ]; then
    exported=$(nm -D --defined-only "$libdir/libblockpack.so" | awk '{print $NF}' | sort)
    if [ "$exported" != "$declared" ]; then
      echo "libblockpack.so exports:"; echo "$exported"; echo "but block_codec.h declares:"; echo "$declared"
      exit 1
    fi
    readelf -d "$libdir/libblockpack.so" | grep -q 'SONAME.*\[libblockpack\.so\.[0-9]' ||
      { echo "libblockpack.so has no versioned SONAME"; exit 1; }
    exported=$(nm -D --defined-only "$libdir/libblockpack-frame.so" | awk '{print $NF}' | sort)
    if [ "$exported" != "$frame_declared" ]; then
      echo "libblockpack-frame.so exports:"; echo "$exported"; echo "but block_frame.h and block_planes.h declare:"; echo "$frame_declared"
      exit 1
    fi
  fi
  if [ -d tool ]; then
    version=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion blockpack)
    for command in blockpack blockunpack bpk; do
      [ "$("$prefix/bin/$command" --version)" = "$command $version" ] ||
        { echo "installed $command --version does not say $version"; exit 1; }
      [ -f "$prefix/share/man/man1/$command.1" ] || { echo "$command.1 was not installed"; exit 1; }
    done
  fi
done

sub=$work/subdirectory
cmake -S examples/consumer-subdirectory -B "$sub" >/dev/null
cmake --build "$sub" -j4 >/dev/null
"$sub/consumer"
# Target names only: the object files that help also lists carry the path of
# the checkout, which may contain any of these words.
if cmake --build "$sub" --target help |
    grep -E '^\.\.\. (compress_test|blockpack|blockunpack|bpk|codec_bench|blockpack_frame)$'; then
  echo "blockpack built its own targets as a subproject"; exit 1
fi
[ ! -e "$sub/blockpack/blockpack.pc" ] || { echo "blockpack made its install files as a subproject"; exit 1; }
echo "consumers of the codec and the frame library built and ran against static and shared installs;" \
  "the codec built as a subproject"
