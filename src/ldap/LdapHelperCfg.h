#pragma once
// Finding a domain controller and a global catalog server of an Active
// Directory domain, through the domain's DNS SRV records.

#include <cstdint>
#include <string>
#include <vector>

#include "ldap/ServerInfo.h"

namespace LdapHelper {

// Locator flags, the platform's values.
constexpr uint32_t DS_FORCE_REDISCOVERY = 0x00000001;
constexpr uint32_t DS_GC_SERVER_REQUIRED = 0x00000040;
constexpr uint32_t DS_RETURN_DNS_NAME = 0x40000000;

constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_NO_SUCH_DOMAIN = 1355;

// A domain controller of the domain (null or empty: the computer's domain),
// ports 389 and 636. Raises HRESULT_FROM_WIN32 of the locator's error with
// "DsGetDcName error".
server_info get_ADDC_server(const char16_t* domain, bool force);
// A global catalog server of the computer's forest, ports 3268 and 3269.
server_info get_ADGC_server(bool force);

// The locator: the DNS stand-in for the platform's DsGetDcName. Looks up
// _ldap._tcp.dc._msdcs.<domain>, or with DS_GC_SERVER_REQUIRED
// _gc._tcp.<forest>, where the forest is taken to be the computer's domain
// (one domain per forest) when no domain is given. dcName receives
// "\\" + the chosen host name. Returns 0 or a Win32 error code
// (ERROR_NO_SUCH_DOMAIN when the domain or its records are not found,
// ERROR_TOO_MANY_OPEN_FILES when the DNS server could not be asked for want
// of a file descriptor).
// Each call reads the resolver configuration afresh and nothing is cached,
// so every call is a forced rediscovery.
uint32_t DsGetDcName(const char16_t* domain, uint32_t flags, std::u16string& dcName);

// The explanation of a failed lookup: rc is the locator's error, error the
// C library's errno right after it.
std::u16string locator_failure_cause(const char16_t* domain, uint32_t flags, uint32_t rc, int error);

// The computer's DNS domain: the domain part of the host's full name (the
// host name, or its canonical name from the resolver when it has no dot),
// else the resolver's default domain (resolv.conf "domain" or the first
// "search" entry, or LOCALDOMAIN). Empty when there is none.
std::string computer_domain();

// One SRV answer.
struct TSrvRecord {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    std::string target;  // without the trailing dot
};

// The record to use by RFC 2782: the lowest priority, and among those a
// weighted choice by random (any value; reduced modulo the weight sum).
// Records of weight 0 are chosen only when all of that priority weigh 0.
// Records with the target "." (no service) are never chosen. Returns the
// index, or -1 when nothing is usable.
int choose_srv(const std::vector<TSrvRecord>& records, uint32_t random);

} // namespace LdapHelper
