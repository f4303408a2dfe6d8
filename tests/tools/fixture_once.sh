# Sourced by the fixture scripts so that a fixture folder is made once and appears whole:
# fixture_begin DIR exits at once when DIR is complete, else enters a fresh folder beside it;
# fixture_end marks the set done and renames it into place. Several processes may race: the
# rename is atomic, the loser drops its copy.
# usage: . "$(dirname "$0")/fixture_once.sh"; fixture_begin "$dir"; ...; fixture_end

fixture_begin() {
  fixture_dir="$1"
  [ -f "$fixture_dir/done" ] && exit 0
  local parent
  parent="$(dirname "$fixture_dir")"
  mkdir -p "$parent"
  fixture_dir="$(cd "$parent" && pwd)/$(basename "$fixture_dir")"
  fixture_work="$(mktemp -d "$fixture_dir.tmp.XXXXXX")"
  trap 'rm -rf "$fixture_work"' EXIT
  cd "$fixture_work"
}

fixture_end() {
  : > "$fixture_work/done"
  if mv -T "$fixture_work" "$fixture_dir" 2>/dev/null; then
    trap - EXIT
  fi
  exit 0
}
