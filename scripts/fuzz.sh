#!/usr/bin/env bash
# Runs one libFuzzer target and keeps what it finds:
#   ./scripts/fuzz.sh TARGET MINUTES
# TARGET is asn1_tree, pkcs, cms, http, tsp, pe, journal, signature, pkcs11, ec, secret_line,
# file_list, nested, signature_form, msi, cab, script or catalog
# (a trailing _fuzz is allowed).
# Builds the fuzz targets with clang into build-fuzz/ when needed, fuzzes at the lowest
# priority from the target's corpus (tests/fuzz/corpus/TARGET) and seeds, then merges the
# corpus and the new inputs into a minimized corpus that replaces the old one. Every run adds a
# line to tests/fuzz/runs.tsv: date, target, minutes, CPU seconds, executions, corpus files
# and bytes, findings. Crashes, timeouts and the like are findings; they are kept in
# build-fuzz/findings/TARGET/ and make the script exit 1.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -lt 1 ]; then
  echo "usage: $0 TARGET MINUTES" >&2
  exit 2
fi
name="${1%_fuzz}"
minutes="$2"
case "$name" in
  asn1_tree) seeds=tests/fuzz/asn1_tree_seeds; options=(-max_len=4096) ;;
  pkcs) seeds=tests/fuzz/pkcs_seeds; options=() ;;
  cms) seeds=tests/fuzz/cms_seeds; options=() ;;
  http) seeds=tests/fuzz/http_seeds; options=() ;;
  tsp) seeds=tests/fuzz/tsp_fuzz_seeds; options=() ;;
  pe) seeds=tests/fuzz/pe_seeds; options=() ;;
  journal) seeds=tests/fuzz/journal_seeds; options=() ;;
  signature) seeds=tests/fuzz/signature_seeds; options=() ;;
  pkcs11) seeds=tests/fuzz/pkcs11_seeds; options=() ;;
  ec) seeds=tests/fuzz/ec_seeds; options=() ;;
  secret_line) seeds=tests/fuzz/secret_line_seeds; options=() ;;
  file_list) seeds=tests/fuzz/file_list_seeds; options=() ;;
  nested) seeds=tests/fuzz/nested_seeds; options=() ;;
  signature_form) seeds=tests/fuzz/signature_form_seeds; options=() ;;
  msi) seeds=tests/fuzz/msi_seeds; options=(-max_len=12288) ;;
  cab) seeds=tests/fuzz/cab_seeds; options=() ;;
  script) seeds=tests/fuzz/script_seeds; options=() ;;
  catalog) seeds=tests/fuzz/catalog_seeds; options=() ;;
  *) echo "unknown target: $1 (asn1_tree, pkcs, cms, http, tsp, pe, journal, signature, pkcs11," \
       "ec, secret_line, file_list, nested, signature_form, msi, cab, script, catalog)" >&2; exit 2 ;;
esac
target="${name}_fuzz"

command -v clang++ >/dev/null || ./scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSARY_BUILD_FUZZ=ON -DTESSARY_BUILD_TESTS=OFF -DTESSARY_WERROR=ON >/dev/null
fi
nice -n 19 cmake --build build-fuzz --target "$target"

corpus="tests/fuzz/corpus/$name"
findings="build-fuzz/findings/$name"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus" "$findings" "$work/new" "$work/merged"
log="$work/fuzz.log"

# New inputs go to the first folder; the corpus and the seeds are only read.
before=$(find "$findings" -type f | wc -l)
TIMEFORMAT='%U %S'
{ time nice -n 19 "./build-fuzz/tests/fuzz/$target" -timeout=5 -rss_limit_mb=4096 \
    -max_total_time=$((minutes * 60)) -print_final_stats=1 -artifact_prefix="$findings/" \
    "${options[@]}" "$work/new" "$corpus" "$seeds" >"$log" 2>&1 || true; } 2>"$work/time"
read -r user system <"$work/time"
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
found=$(($(find "$findings" -type f | wc -l) - before))

# The minimized union of corpus and new inputs, leaving out what the seeds already cover
# (the seeds are replayed on their own).
for seed in "$seeds"/*; do cp "$seed" "$work/merged/seed-$(basename "$seed")"; done
nice -n 19 "./build-fuzz/tests/fuzz/$target" -merge=1 "${options[@]}" "$work/merged" \
  "$corpus" "$work/new" >>"$log" 2>&1
rm -f "$work/merged"/seed-*
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$work/merged"/* "$corpus"/ 2>/dev/null || true

files=$(find "$corpus" -type f | wc -l)
bytes=$(du -sb "$corpus" | cut -f1)
cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.1f", u + s }')
[ -f tests/fuzz/runs.tsv ] ||
  printf 'date\ttarget\tminutes\tcpu_seconds\texecutions\tcorpus_files\tcorpus_bytes\tfindings\n' \
    >tests/fuzz/runs.tsv
printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%MZ)" "$name" "$minutes" \
  "$cpu" "${executions:-0}" "$files" "$bytes" "$found" >>tests/fuzz/runs.tsv
echo "$name: $minutes min, ${cpu} s CPU, ${executions:-0} executions, corpus $files files" \
  "($bytes bytes), $found findings"
total=$(du -sb tests/fuzz/corpus | cut -f1)
[ "$total" -le $((4 << 20)) ] || echo "warning: the corpora hold $total bytes, more than 4 MiB" >&2
if [ "$found" -gt 0 ]; then
  tail -n 40 "$log" >&2
  echo "findings in $findings" >&2
  exit 1
fi
