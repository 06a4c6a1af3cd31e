#!/usr/bin/env bash
# Writes a settings file (registry export format) for quillory to standard
# output: make-registry.sh SERVER PORT SSL_PORT DOMAIN_DN [SEARCH_TIMEOUT]
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: make-registry.sh SERVER PORT SSL_PORT DOMAIN_DN [SEARCH_TIMEOUT]" >&2
  exit 2
fi
# REG_EXPAND_SZ values are written as hex(2): their UTF-16LE bytes with the terminating zero.
expand_sz() {
  printf '%s\0' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ' ' |
    sed 's/^ //; s/ $//; s/ /,/g'
}
printf 'Windows Registry Editor Version 5.00\r\n\r\n'
printf '[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Tarnwick 5\\LDS]\r\n'
printf '"srvName"=hex(2):%s\r\n' "$(expand_sz "$1")"
printf '"DomainDN"=hex(2):%s\r\n' "$(expand_sz "$4")"
printf '"srvPort"=dword:%08x\r\n' "$2"
printf '"srvSSLPort"=dword:%08x\r\n' "$3"
if [ $# -ge 5 ]; then
  printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Tarnwick 5\\LdapHelper]\r\n'
  printf '"SearchTimeout"=dword:%08x\r\n' "$5"
fi
