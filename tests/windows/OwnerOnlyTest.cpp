// The descriptor a new backup file is created with. Wine does not keep a
// file's DACL as given (it adds entries of its own), so the descriptor is
// checked as built, before it reaches the file system.

#include "cfb/internal/windows/OwnerOnly.h"

#include <gtest/gtest.h>

#include <sddl.h>

namespace {

using cfb::internal::OwnerOnlyDescriptor;

void ExpectOwnerOnly(OwnerOnlyDescriptor& descriptor, PSID account)
{
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);  // a null DACL would grant everyone everything
    EXPECT_FALSE(defaulted);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.Get(), &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's entries would be inherited";

    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof info, AclSizeInformation));
    ASSERT_EQ(info.AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, 0);  // nothing for objects below it
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_TRUE(EqualSid(&allowed->SidStart, account));
}

TEST(OwnerOnly, OneEntryForTheGivenAccountAndNothingInherited)
{
    PSID account = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-1004336348-1177238915-682003330-1001", &account));
    OwnerOnlyDescriptor descriptor;
    ASSERT_TRUE(descriptor.Build(account));
    ExpectOwnerOnly(descriptor, account);
    LocalFree(account);
}

TEST(OwnerOnly, TheProcessAccountIsTheOneEntry)
{
    OwnerOnlyDescriptor descriptor;
    ASSERT_TRUE(descriptor.Build()) << GetLastError();
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    ExpectOwnerOnly(descriptor, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

TEST(OwnerOnly, AnInvalidAccountIsRefused)
{
    BYTE notASid[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    OwnerOnlyDescriptor descriptor;
    EXPECT_FALSE(descriptor.Build(notASid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

} // namespace
