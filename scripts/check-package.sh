#!/usr/bin/env bash
# Builds the Debian package in a build folder (default: build) and checks it:
# lintian without errors, the desktop entry and the metainfo valid, the
# contents as listed below and nothing else, and the program unpacked from
# the package (no system install) answers --version.
#   scripts/check-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
version="$(sed -n 's/^project(Gaugeset VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

rm -f "$build"/gaugeset_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb="$(ls "$build"/gaugeset_*.deb)"
echo "package: $deb"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The contents: exactly these files (directories aside).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort >"$tmp/contents"
sort >"$tmp/expected" <<LIST
/usr/bin/gaugeset
/usr/share/applications/org.gaugeset.Gaugeset.desktop
/usr/share/doc/gaugeset/README.md.gz
/usr/share/doc/gaugeset/changelog.gz
/usr/share/doc/gaugeset/copyright
/usr/share/gaugeset/Help41.R20
/usr/share/gaugeset/Help41.S20
/usr/share/icons/hicolor/128x128/apps/org.gaugeset.Gaugeset.png
/usr/share/icons/hicolor/16x16/apps/org.gaugeset.Gaugeset.png
/usr/share/icons/hicolor/24x24/apps/org.gaugeset.Gaugeset.png
/usr/share/icons/hicolor/256x256/apps/org.gaugeset.Gaugeset.png
/usr/share/icons/hicolor/32x32/apps/org.gaugeset.Gaugeset.png
/usr/share/icons/hicolor/48x48/apps/org.gaugeset.Gaugeset.png
/usr/share/icons/hicolor/64x64/apps/org.gaugeset.Gaugeset.png
/usr/share/icons/hicolor/scalable/apps/org.gaugeset.Gaugeset.svg
/usr/share/man/man1/gaugeset.1.gz
/usr/share/metainfo/org.gaugeset.Gaugeset.metainfo.xml
LIST
if ! diff -u "$tmp/expected" "$tmp/contents"; then
  echo "check-package: the package's contents differ from the list (- expected, + packaged)" >&2
  exit 1
fi
echo "contents: $(wc -l <"$tmp/contents") files, as listed"

# The dependencies come from the linked libraries.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
for lib in libc6 libqt6core6 libqt6widgets6 libqt6serialport6 libqt6network6; do
  grep -q "$lib" <<<"$depends" || { echo "check-package: Depends lacks $lib" >&2; exit 1; }
done

# lintian: no errors. Warnings kept on purpose are listed in the README.
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1 || true
cat "$tmp/lintian"
if grep -q '^E:' "$tmp/lintian"; then
  echo "check-package: lintian reports errors" >&2
  exit 1
fi

dpkg-deb -x "$deb" "$tmp/root"
desktop-file-validate "$tmp/root/usr/share/applications/org.gaugeset.Gaugeset.desktop"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/org.gaugeset.Gaugeset.metainfo.xml"

# The unpacked program, without a display.
out="$(env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$tmp/root/usr/bin/gaugeset" --version)"
if [ "$out" != "gaugeset $version" ]; then
  echo "check-package: the unpacked program says '$out', not 'gaugeset $version'" >&2
  exit 1
fi
echo "unpacked program: $out"
echo "package checked"
