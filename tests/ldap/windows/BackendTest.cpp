/*
 * Checks three Windows pieces of the LDAP layer without a directory server: the split of an
 * account name into the fields of a Negotiate identity, the switching on of signing and sealing,
 * and the verdict on a server certificate. Options go to a lambda that records them, and the
 * certificate is made in memory, so no connection is opened. The tests share no state.
 */
#include "ldap/windows/Backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LdapHelper::win {
namespace {

// The identity's strings come as pointer and length, so the length decides where the text ends. A
// null pointer gives an empty string, which is why a null Domain needs its own check below. The
// cast relies on wchar_t having 16 bits, as it does on Windows.
std::wstring field(const unsigned short* text, unsigned long length)
{
    return text ? std::wstring(reinterpret_cast<const wchar_t*>(text), length) : std::wstring();
}

TEST(WindowsBind, IdentityCarriesTheAccountSplitAndThePasswordAsUtf16)
{
    struct Case {
        std::u16string user;
        const char16_t* password;
        std::wstring want_user, want_domain, want_password;
    };
    const std::vector<Case> cases = {
        {u"TWNET\\alice", u"pa\u00dfword", L"alice", L"TWNET", L"pa\u00dfword"},
        {u"bob@tarnwick.test", u"x", L"bob", L"tarnwick.test", L"x"},
        {u"carol", u"", L"carol", L"", L""},
        {u"dave", nullptr, L"dave", L"", L""},
    };
    for (const Case& c : cases) {
        negotiate_identity identity(c.user, c.password);
        const SEC_WINNT_AUTH_IDENTITY_W* id = identity.get();
        EXPECT_EQ(field(id->User, id->UserLength), c.want_user);
        EXPECT_EQ(field(id->Domain, id->DomainLength), c.want_domain);
        EXPECT_EQ(field(id->Password, id->PasswordLength), c.want_password);
        EXPECT_EQ(id->Flags, static_cast<unsigned long>(SEC_WINNT_AUTH_IDENTITY_UNICODE));
        // No domain is passed as none, so that the system takes the user's own.
        if (c.want_domain.empty()) {
            EXPECT_EQ(id->Domain, nullptr);
        }
    }
}

TEST(WindowsBind, SignAndSealAreBothTurnedOnAndAFailureStops)
{
    std::vector<std::pair<int, const void*>> set;
    const auto recording = [&](int option, const void* value) -> ULONG {
        set.emplace_back(option, value);
        return LDAP_SUCCESS;
    };
    EXPECT_EQ(require_sign_and_seal(recording), static_cast<ULONG>(LDAP_SUCCESS));
    // The pairs compare the value pointers themselves, not what they point to, so LDAP_OPT_ON
    // itself has to be passed, in this order.
    const std::vector<std::pair<int, const void*>> both = {{LDAP_OPT_SIGN, LDAP_OPT_ON}, {LDAP_OPT_ENCRYPT, LDAP_OPT_ON}};
    EXPECT_EQ(set, both);

    set.clear();
    // The call is recorded before it is refused, so a size of 1 shows that LDAP_OPT_ENCRYPT was
    // not tried after LDAP_OPT_SIGN failed.
    const auto refusing = [&](int option, const void* value) -> ULONG {
        set.emplace_back(option, value);
        return LDAP_NOT_SUPPORTED;
    };
    EXPECT_EQ(require_sign_and_seal(refusing), static_cast<ULONG>(LDAP_NOT_SUPPORTED));
    EXPECT_EQ(set.size(), 1u);
}

// A self-signed server certificate for name, made for the test.
PCCERT_CONTEXT self_signed(const wchar_t* subject)
{
    // CertStrToNameW takes size as the room in the buffer and sets it to the encoded length, so
    // the blob below covers just the bytes written. A name that needs more than 256 bytes gives a
    // null result.
    std::vector<BYTE> encoded(256);
    DWORD size = static_cast<DWORD>(encoded.size());
    if (!CertStrToNameW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, encoded.data(), &size, nullptr))
        return nullptr;
    CERT_NAME_BLOB name{size, encoded.data()};
    // The caller owns the returned context and must free it.
    return CertCreateSelfSignCertificate(0, &name, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(WindowsCertificate, AServerCertificateNoTrustedRootVouchesForIsRefused)
{
    // The subject matches the host name asked for below, so the refusal comes from the missing
    // trusted root and not from a wrong name.
    PCCERT_CONTEXT certificate = self_signed(L"CN=localhost");
    ASSERT_NE(certificate, nullptr) << GetLastError();
    const certificate_verdict verdict = check_server_certificate(certificate, L"localhost");
    // Freed before the verdict is looked at, so the verdict must not point into the certificate.
    CertFreeCertificateContext(certificate);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_NE(verdict.status, 0u);
    EXPECT_FALSE(verdict.reason.empty());
}

} // namespace
} // namespace LdapHelper::win
