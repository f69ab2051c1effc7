#!/usr/bin/env bash
# Builds the Debian package dist/lagomat_1.0.0-1_amd64.deb and its SHA-256
# beside it, from a release build of its own in build/paket: optimised, with
# the hardening flags that dpkg-buildflags gives, stripped. The package's
# files other than the program lie in paket/ (desktop entry, manual pages,
# changelog, copyright, and the control stub from which dpkg-shlibdeps and
# dpkg-gencontrol make its control file); its icons come from
# scripts/symbole.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
bau=build/paket
# The package's tree where dpkg's tools look for it: debian/<package>,
# beside the stub debian/control and debian/changelog they read.
stub=$bau/deb
wurzel=$stub/debian/lagomat
deb=lagomat_1.0.0-1_amd64.deb

# Dates inside the package (and its file times) from the commit, so the same
# commit gives the same package.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$bau" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$bau" --target lagomat

rm -rf "$stub"
install -D -m 755 "$bau/lagomat" "$wurzel/usr/bin/lagomat"
# As dh_strip does: debug sections, symbols and the build's notes go.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$wurzel/usr/bin/lagomat"
install -D -m 644 paket/lagomat.desktop "$wurzel/usr/share/applications/lagomat.desktop"
bash scripts/symbole.sh hicolor "$wurzel/usr/share/icons"
install -d "$wurzel/usr/share/man/man1" "$wurzel/usr/share/man/de/man1" "$wurzel/usr/share/doc/lagomat"
gzip -9n <paket/lagomat.1 >"$wurzel/usr/share/man/man1/lagomat.1.gz"
gzip -9n <paket/lagomat.de.1 >"$wurzel/usr/share/man/de/man1/lagomat.1.gz"
gzip -9n <paket/changelog >"$wurzel/usr/share/doc/lagomat/changelog.Debian.gz"
install -m 644 paket/copyright "$wurzel/usr/share/doc/lagomat/copyright"

# Depends from the libraries the program links, then the control file with
# the installed size.
cp paket/control "$stub/debian/control"
cp paket/changelog "$stub/debian/changelog"
mkdir -p "$wurzel/DEBIAN"
(cd "$stub" && dpkg-shlibdeps -Tdebian/substvars debian/lagomat/usr/bin/lagomat &&
  dpkg-gencontrol -plagomat -Pdebian/lagomat -Tdebian/substvars)
(cd "$wurzel" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
chmod 644 "$wurzel/DEBIAN/control" "$wurzel/DEBIAN/md5sums"

mkdir -p dist
dpkg-deb --root-owner-group -Zxz --build "$wurzel" "dist/$deb"
(cd dist && sha256sum "$deb" >"$deb.sha256")
echo "baue_paket: dist/$deb"
