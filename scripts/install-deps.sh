#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, test and demo quillory.
# Does nothing when all of them are already installed. apt and dpkg speak
# only when something fails.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config
  libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit libkrb5-dev
  libpugixml-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev nettle-dev nlohmann-json3-dev
  # the manual page, made from its Markdown source
  pandoc
  # fuzzing (clang with libFuzzer and the sanitizer runtimes)
  clang libclang-rt-14-dev
  # independent compound-file readers used by the tests
  python3 python3-olefile libgsf-bin 7zip
  # the directory server fixture and its clients; dnsmasq-base is the DNS
  # server program alone (dnsmasq would also start a system DNS service)
  samba samba-ad-dc samba-ad-provision samba-dsdb-modules winbind ldb-tools
  ldap-utils krb5-user dnsmasq-base bind9-host python3-pyasn1 openssl iproute2 util-linux
  # the benchmarks: peak RSS and CPU of each tool's own process
  time
  # cores of a running tool in the password tests
  gdb
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { apt-get update -qq && apt-get install -y -qq -o Dpkg::Use-Pty=0 "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps.sh: apt-get failed" >&2
  exit 1
fi
