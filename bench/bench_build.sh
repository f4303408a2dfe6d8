# Sourced by the comparison scripts: bench_build DIR TARGET... configures a Release tree with the
# benchmarks in DIR when DIR has none yet, then builds the targets named.
bench_build() {
  local dir="$1"
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_BENCH=ON \
      -DTESSARY_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$dir" -j2 --target "$@" >/dev/null
}
