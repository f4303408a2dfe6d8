#!/usr/bin/env bash
# Fetches two EFI programs signed by a distribution's own key, to be re-signed in the tests:
# the packages are downloaded from the Debian archive (not installed) and unpacked into DIR,
# which then holds shimx64.efi.signed and grubx64.efi.signed. When the archive cannot be
# reached DIR holds a file "unavailable" with the reason, and the tests skip.
# usage: fetch_efi_fixtures.sh DIR
set -uo pipefail
. "$(dirname "$0")/fixture_once.sh"
fixture_begin "$1"
if timeout 300 apt-get download shim-signed grub-efi-amd64-signed > download.log 2>&1; then
  for deb in ./*.deb; do dpkg-deb -x "$deb" unpacked; done
  for name in shimx64.efi.signed grubx64.efi.signed; do
    found="$(find unpacked -name "$name" -type f | head -n 1)"
    [ -n "$found" ] && cp "$found" "$name"
  done
  rm -rf unpacked ./*.deb
  [ -f shimx64.efi.signed ] && [ -f grubx64.efi.signed ] || echo "not in the packages" > unavailable
else
  { echo "apt-get download failed:"; tail -n 3 download.log; } > unavailable
fi
fixture_end
