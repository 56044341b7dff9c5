#!/bin/sh
# Installs Debian's chromium for the page-rendering check, unless it is there already.
# Exits 0 when a chromium binary is available afterwards, 1 otherwise.
set -u
command -v chromium >/dev/null 2>&1 && exit 0
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO="sudo -n"  # never wait for a password inside a test
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y chromium >&2 ||
  { $SUDO apt-get -o DPkg::Lock::Timeout=600 update >&2 &&
    $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y chromium >&2; }
command -v chromium >/dev/null 2>&1
