#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, and only the missing ones, so a
# second call costs a few dpkg queries. Usage: install-deps.sh run|test|package
set -euo pipefail

# fonts-arphic-uming: the Song-style face of the console's menu labels.
# libssl-dev: OpenSSL 3, for HTTPS. libdeflate-dev: the CRC of a shared
# folder's archive; libqrencode-dev: the console's QR code of the site's address.
# qt6-translations-l10n: Qt's own buttons and dialogs in Chinese.
run_packages=(build-essential cmake ninja-build pkg-config libasio-dev libsqlite3-dev
              libsodium-dev libssl-dev qt6-base-dev media-types fonts-arphic-uming libdeflate-dev
              libqrencode-dev qt6-translations-l10n)
# desktop-file-utils, man-db: the install test checks the menu entry and the
# manual pages of the installed program. openssl: the HTTPS tests check the
# generated certificates with its verify command; libnss3-tools (certutil):
# a Chromium profile is made to trust the local authority. unzip: the shared folders'
# archives are tested with it; zbar-tools: the console's QR code is read back.
# goaccess: the diary test has a log analyser read a diary written under load.
# jwm: a window manager with a tray, for the console's tests on a real X server.
test_packages=(libgtest-dev curl python3 xvfb xauth fonts-wqy-microhei chromium desktop-file-utils man-db openssl
               libnss3-tools unzip zbar-tools goaccess jwm)
# The Debian package: dpkg-shlibdeps (dpkg-dev, with file to find the
# programs) names its libraries; lintian checks it.
package_packages=(dpkg-dev file lintian)

case "${1:-}" in
  run)  wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  package) wanted=("${run_packages[@]}" "${package_packages[@]}") ;;
  *)    echo "usage: $0 run|test|package" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
