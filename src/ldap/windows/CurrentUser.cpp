// The account the process runs as, as "DOMAIN\user".

#include "ldap/CurrentUser.h"

#define SECURITY_WIN32
#include <windows.h>
#include <secext.h>

#include <vector>

#include "ldap/Errors.h"

namespace LdapHelper {

// Asks the system for the length of the name, then fetches it into a buffer that grows if needed,
// and returns 0 or a Win32 error code.
uint32_t GetCurUserName(std::u16string& name)
{
    name.clear();
    try {
        ULONG size = 0;
        GetUserNameExW(NameSamCompatible, nullptr, &size);
        if (size == 0) size = 256;
        std::vector<wchar_t> buffer(size + 1);
        while (!GetUserNameExW(NameSamCompatible, buffer.data(), &size)) {
            const DWORD error = GetLastError();
            // Retried only when the system wants more than the buffer holds; any other answer
            // would repeat forever.
            if (error != ERROR_MORE_DATA || size < buffer.size()) {
                trace_error(u"GetUserNameEx: %d", static_cast<uint32_t>(error));
                return error == ERROR_NONE_MAPPED || error == 0 ? ERROR_NONE_MAPPED : static_cast<uint32_t>(error);
            }
            buffer.resize(size + 1);
        }
        // After success size leaves out the terminator.
        name.assign(buffer.data(), buffer.data() + size);
        return 0;
    } catch (const std::exception&) {
        name.clear();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

} // namespace LdapHelper
