#pragma once
// The client library's own declarations, for the code of the layer that
// uses its constants, result codes and BER encoder directly. Both client
// libraries name these alike; what differs (strings, lengths, time limits)
// goes through ldap/Client.h. Included by .cpp files only.

#ifdef _WIN32
#include <windows.h>
#include <winber.h>
#include <winldap.h>
#else
#include <lber.h>
#include <ldap.h>
#endif
