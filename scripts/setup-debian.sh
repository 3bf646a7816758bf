#!/usr/bin/env bash
# Installs every Debian 12 package the launcher needs to build, run and test.
# Idempotent: packages already present are left alone, and the package index is
# refreshed only when something is missing.
set -euo pipefail

packages=(
  # build: compilers, CMake presets with Ninja, pkg-config for the libraries
  build-essential cmake ninja-build pkg-config
  # libraries: window shell, HTTPS client, signatures, JSON, asset decoding,
  # ZIP extraction, IDNA in the URL parser
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev
  nlohmann-json3-dev libbrotli-dev libarchive-dev libicu-dev
  # WebKit's web-process sandbox
  bubblewrap xdg-dbus-proxy
  # the embedded assets are compressed at build time (cmake/Embed.cmake)
  brotli
  # tests (libgtest-dev); GoogleTest's sources, built for Windows (tests/win32)
  libgtest-dev googletest
  # benchmarks (CI runs one short round): the URL benchmark (bench/url), curl
  # as the update benchmark's anchor (bench/update)
  libbenchmark-dev curl
  # window tests: Xvfb (xvfb-run needs xauth), text in the web view, xwininfo
  # and xprop, xwd and ImageMagick for screenshots, Xlib for tests/window/x_tool.c
  xvfb xauth fonts-dejavu-core x11-utils x11-apps imagemagick libx11-dev
  # signed fixtures, TLS fixtures and the CA bundle the e2e test extends;
  # a test's own network and mount namespaces (unshare, ip, mount --bind)
  minisign openssl ca-certificates util-linux iproute2 mount
  # the Windows platform layer, cross-built and run under wine
  g++-mingw-w64-x86-64-posix wine wine64
  # test scripts; differential oracle for the URL parser; the start page's
  # tests in Chromium (Debian's Node 18 and its npm, packaged apart from it)
  python3 nodejs npm chromium
  # fuzz targets: Clang 16 (the first that builds libstdc++ 12's std::expected) and libFuzzer
  clang-16 libclang-rt-16-dev
)

# Packages that installed packages provide count as present: a Node.js
# package from elsewhere may bring its own npm, and Debian's would conflict
# with it.
provided=$(dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null |
  sed -n 's/^ii *|//p' | tr ',' '\n' | sed 's/([^)]*)//; s/:any//; s/^ *//; s/ *$//' | sort -u)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' &&
     ! grep -qxF "$p" <<<"$provided"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all Debian packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: run this script as root to install them" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
