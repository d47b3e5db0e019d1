#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and fuzzes with.
# Idempotent; says nothing when everything is already present. Run as root.
#   scripts/install-deps.sh            installs what is missing (apt-get)
#   scripts/install-deps.sh --help|-h  prints this and exits
# Environment: none of its own (apt-get runs with DEBIAN_FRONTEND=noninteractive).
# Exit codes: 0 everything is present; 1 a package is missing and it does not
# run as root; apt-get's code when installing failed; 2 an unknown argument.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
  "") ;;
  *) echo "install-deps: unknown argument: $1 (see --help)" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang clang-format libclang-rt-14-dev
  zlib1g-dev libxml2-dev uuid-dev libboost-dev libboost-thread-dev libboost-chrono-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  python3
  libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev python3-pil
  nettle-dev
  xdg-utils
  postgresql libpq-dev
  libsqlite3-dev sqlite3
  libzip-dev
  python3-olefile
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
