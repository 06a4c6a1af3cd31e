#pragma once
// The client library's own declarations, for the code of the layer that
// uses its constants, result codes and BER encoder directly. Both client
// libraries name these alike; what differs (strings, lengths, time limits)
// goes through ldap/Client.h. Included by .cpp files only.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// winber.h needs the types of winldap.h.
#include <winldap.h>
#include <winber.h>
// Names the other client library gives to the same values.
#ifndef LDAP_OPT_SUCCESS
#define LDAP_OPT_SUCCESS LDAP_SUCCESS
#endif
#ifndef LDAP_INSUFFICIENT_ACCESS
#define LDAP_INSUFFICIENT_ACCESS LDAP_INSUFFICIENT_RIGHTS
#endif
// System macros that would replace names the layer defines itself.
#undef E_FAIL
#undef E_OUTOFMEMORY
#undef ERROR_INVALID_DATA
#else
#include <lber.h>
#include <ldap.h>
#endif
