#!/usr/bin/env bash
# Builds the Debian package from the build tree into a scratch folder, unpacks it with dpkg -x into
# a scratch root and checks that every file lands where it should; runs lintian where installed.
# check_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
bdir=$2
scratch=$(mktemp -d /tmp/isp-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$bdir/CPackConfig.cmake" -B "$scratch/out" >/dev/null) || fail "cpack"
deb=$(ls "$scratch"/out/isp_*.deb)
root=$scratch/root
dpkg -x "$deb" "$root"

# The programs, stripped and runnable from the package.
for p in isp isp-pack isp-devsim isp-log isp-batch; do
  [ -x "$root/usr/bin/$p" ] || fail "usr/bin/$p missing"
  file "$root/usr/bin/$p" | grep -q "not stripped" && fail "$p not stripped"
  out=$(ISP_UI=console "$root/usr/bin/$p" --version) || fail "$p --version"
  [[ $out == "$p "* ]] || fail "$p --version said: $out"
done

# udev rules unchanged, desktop entry and icon, man pages listing every option of --help.
for r in 70-isp.rules 71-isp-latency.rules; do
  cmp -s "$root/usr/lib/udev/rules.d/$r" "$src/packaging/udev/$r" || fail "udev rule $r"
done
[ -f "$root/usr/share/applications/isp.desktop" ] || fail "desktop entry"
grep -qx "Exec=isp" "$root/usr/share/applications/isp.desktop" || fail "desktop entry Exec"
grep -qx "Icon=isp" "$root/usr/share/applications/isp.desktop" || fail "desktop entry Icon"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/isp.svg" ] || fail "icon"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$root/usr/share/applications/isp.desktop" || fail "desktop-file-validate"
fi
for p in isp isp-pack isp-devsim isp-log isp-batch; do
  page="$root/usr/share/man/man1/$p.1.gz"
  [ -f "$page" ] || fail "man page of $p"
  text=$(zcat "$page" | sed 's/\\-/-/g')
  for o in $(ISP_UI=console "$root/usr/bin/$p" --help | grep -oE '^  --[a-z0-9-]+' | tr -d ' '); do
    grep -q -- "$o" <<<"$text" || fail "man page of $p lacks $o"
  done
done
zcat "$root/usr/share/man/man1/isp.1.gz" | grep -q "/etc/isp/isp.conf" || fail "isp(1) does not name the settings file"
[ -f "$root/usr/share/doc/isp/copyright" ] || fail "copyright"
[ -d "$root/var/lib/isp" ] || fail "audit log folder"

# Package metadata: the udev rules reloaded after installing, dependencies computed.
dpkg-deb -e "$deb" "$scratch/control"
grep -q "udevadm control --reload-rules" "$scratch/control/postinst" || fail "postinst"
grep -q "^Depends:.*libqt6" "$scratch/control/control" || fail "Depends: $(grep ^Depends "$scratch/control/control")"

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" 2>&1 | grep -v "running with root privileges" || true
  lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian"
fi
echo "package ok: $(basename "$deb")"
