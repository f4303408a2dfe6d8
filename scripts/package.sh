#!/usr/bin/env bash
# Builds the packages and checks them:
#   build-pkg/tessarycmd_<version>_amd64.deb   from a native Release build, lintian without errors
#   build-win/TessaryCMD-<version>-win64.zip   TessaryCMD.exe, TessaryInspect.exe and the README
# then signs a small program with the TessaryCMD of each (the package's files unpacked, the
# zip's under Wine) against a local RFC 3161 server, and renders the manual pages.
#   usage: scripts/package.sh [--no-check]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
./scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF \
  -DTESSARY_WERROR=ON >/dev/null
cmake --build build-pkg -j "$(nproc)" >/dev/null
(cd build-pkg && cpack -G DEB >/dev/null)
./scripts/build.sh windows >/dev/null
(cd build-win && cpack -G ZIP >/dev/null)
deb="$(ls build-pkg/tessarycmd_*_amd64.deb)"
zip="$(ls build-win/TessaryCMD-*-win64.zip)"
echo "== $deb"
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "== $zip"
unzip -l "$zip"
[ "${1:-}" = "--no-check" ] && exit 0

. scripts/local_signing.sh
signing_setup package package
printf 'package\n' >"$work/password"
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tessary}"
dpkg-deb -x "$deb" "$work/root"
(cd "$work" && unzip -q "$root/$zip")

echo "== the package's TessaryCMD"
cp "$work/hello.exe" "$work/native.exe"
"$work/root/usr/bin/TessaryCMD" --version
"$work/root/usr/bin/TessaryCMD" /f "$work/codesign.pfx" /pf "$work/password" /tr "$url" "$work/native.exe"
"$work/root/usr/bin/TessaryInspect" verify "$work/native.exe" | grep -x 'signature: ok'
for page in TessaryCMD TessaryInspect; do
  MANWIDTH=80 man -l "$work/root/usr/share/man/man1/$page.1.gz" | head -n 3
done

echo "== the zip's TessaryCMD.exe under Wine"
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
dir="$(ls -d "$work"/TessaryCMD-*-win64)"
cp "$work/hello.exe" "$work/wine.exe"
wine "$dir/TessaryCMD.exe" --version
wine "$dir/TessaryCMD.exe" /f "Z:$work/codesign.pfx" /pf "Z:$work/password" /tr "$url" "Z:$work/wine.exe"
"$work/root/usr/bin/TessaryInspect" verify "$work/wine.exe" | grep -x 'signature: ok'
echo "== Both packages sign."
