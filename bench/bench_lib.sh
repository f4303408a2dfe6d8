# Sourced by the comparison scripts.

# bench_build DIR TARGET...: configures a Release tree with the benchmarks in DIR when DIR has
# none yet, then builds the targets named.
bench_build() {
  local dir="$1"
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_BENCH=ON \
      -DTESSARY_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$dir" -j2 --target "$@" >/dev/null
}

# wall COMMAND...: the wall seconds of one run of the command; its output is dropped, and a
# failure stops the script.
wall() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}
