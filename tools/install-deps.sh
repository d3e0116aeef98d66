#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing
# when they are all present already.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config bison
  unixodbc unixodbc-dev odbcinst
  libgtest-dev
  locales  # localedef and its sources: the locale tests compile their own locale
  python3 python3-pyodbc
  postgresql postgresql-contrib libpq-dev
  dpkg-dev  # dpkg-shlibdeps: the Debian package's dependencies (cpack)
  odbc-postgresql  # the peer driver of the throughput benchmark (bench/run.sh)
  libsqlite3-dev  # the peer of the record benchmark (bench/storage)
  libgmp-dev  # the reference of the decimal tests (tests/devevoza_values)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
