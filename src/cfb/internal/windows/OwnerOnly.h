#pragma once
// The protection of a new backup file on Windows: a protected DACL (nothing
// inherited from the folder) with one entry, full access for the account
// the process runs as.

#include <windows.h>

#include <vector>

namespace cfb::internal {

class OwnerOnlyDescriptor {
public:
    // For the process's own account; false (GetLastError tells why) when
    // the token cannot be read.
    bool Build();
    // For the given account.
    bool Build(PSID account);

    PSECURITY_DESCRIPTOR Get() { return &m_descriptor; }
    PACL Dacl() { return reinterpret_cast<PACL>(m_acl.data()); }

private:
    std::vector<BYTE> m_user;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
};

} // namespace cfb::internal
