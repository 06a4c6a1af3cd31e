#include "cfb/internal/windows/OwnerOnly.h"

namespace cfb::internal {

bool OwnerOnlyDescriptor::Build()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    m_user.assign(size, 0);
    const BOOL ok = size != 0 && GetTokenInformation(token, TokenUser, m_user.data(), size, &size);
    CloseHandle(token);
    if (!ok) return false;
    return Build(reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid);
}

bool OwnerOnlyDescriptor::Build(PSID account)
{
    if (!IsValidSid(account)) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(account);
    m_acl.assign(aclSize, 0);
    return InitializeAcl(Dacl(), aclSize, ACL_REVISION) &&
           AddAccessAllowedAce(Dacl(), ACL_REVISION, FILE_ALL_ACCESS, account) &&
           InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&m_descriptor, TRUE, Dacl(), FALSE) &&
           SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

} // namespace cfb::internal
