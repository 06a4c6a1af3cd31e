#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, test and demo quillory;
# with the argument "windows", those of the Windows cross-build instead
# (which also needs Debian's source package lists, for pugixml's sources).
# Does nothing when all of them are already installed. apt and dpkg speak
# only when something fails.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config
  libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit libkrb5-dev
  libpugixml-dev libfmt-dev libgtest-dev libgmock-dev nettle-dev nlohmann-json3-dev
  # the manual page, made from its Markdown source
  pandoc
  # the Debian package: cpack's shared-library scan (dpkg-shlibdeps) and its
  # test of which files are programs
  dpkg-dev file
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

if [ "${1:-}" = windows ]; then
  PACKAGES=(
    cmake make g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    # Google Test's sources and fmt's and nlohmann's JSON headers, built and used for Windows
    googletest libfmt-dev nlohmann-json3-dev
    # running the Windows tool and its tests
    wine wine64
    # apt-get source
    dpkg-dev
  )
  # The source package lists beside the binary ones, from the same archive.
  sources=/etc/apt/sources.list.d/quillory-deb-src.sources
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources"
    else
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/quillory-deb-src.list
    fi
    apt-get update -qq
  fi
fi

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
