// The check of the server's certificate over SSL: the system's chain
// engine and its SSL server policy decide, with the host name the session
// was opened with; nothing is accepted that the policy refuses.

#include "ldap/windows/Backend.h"

#include <map>
#include <mutex>

#include "platform/windows/Wide.h"
#include "support/Format.h"

namespace LdapHelper::win {

namespace {

// Decides during the TLS handshake whether the server's certificate is accepted.
// install_certificate_check registers verify_hook, the client calls it with the certificate, and
// check_server_certificate builds the chain and applies the policy. The hook can only answer yes
// or no, so it leaves the reason in a map keyed by connection, where refused_certificate_reason
// finds it after the connect has failed. The lock guards that map, which all connections share.
std::mutex g_lock;
std::map<LDAP*, std::u16string> g_refused;

std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::u16string reason_of(uint32_t status, const std::wstring& server_name)
{
    // The system's constants are signed and negative, the status is unsigned, hence the casts. A
    // code without a text of its own is shown as a number.
    switch (status) {
    case static_cast<uint32_t>(CERT_E_UNTRUSTEDROOT):
        return u"the server's certificate chain ends in a root this computer does not trust";
    case static_cast<uint32_t>(CERT_E_CHAINING):
        return u"the server's certificate does not chain to any certificate this computer knows";
    case static_cast<uint32_t>(CERT_E_EXPIRED):
        return u"the server's certificate, or one it chains to, is expired or not yet valid";
    case static_cast<uint32_t>(CERT_E_CN_NO_MATCH):
        return u"the server's certificate does not name " + u16(server_name);
    case static_cast<uint32_t>(CERT_E_WRONG_USAGE):
        return u"the server's certificate is not for server authentication";
    case static_cast<uint32_t>(CRYPT_E_REVOKED):
        return u"the server's certificate has been revoked";
    default:
        return torva::wformat(u"the server's certificate failed the check (0x%0.8X)", status);
    }
}

// The hook's signature as the system calls it: the certificate comes by
// reference and the hook releases it.
BOOLEAN __cdecl verify_hook(PLDAP connection, PCCERT_CONTEXT* server_certificate)
{
    PWCHAR host = nullptr;
    // The name comes from the handle, as the hook is given nothing else about the session.
    ldap_get_optionW(connection, LDAP_OPT_HOST_NAME, &host);
    const std::wstring server_name = host ? host : L"";
    certificate_verdict verdict;
    if (server_certificate && *server_certificate) {
        verdict = check_server_certificate(*server_certificate, server_name);
        CertFreeCertificateContext(*server_certificate);
    } else {
        verdict.reason = u"the server sent no certificate";
    }
    // Locked after the check, which may go to the network for revocation data; other handshakes
    // need not wait for it.
    std::lock_guard lock(g_lock);
    if (verdict.accepted)
        g_refused.erase(connection);
    else
        g_refused[connection] = verdict.reason;
    // FALSE makes the client give up the connection.
    return verdict.accepted ? TRUE : FALSE;
}

} // namespace

certificate_verdict check_server_certificate(PCCERT_CONTEXT certificate, const std::wstring& server_name)
{
    // Starts as not accepted, so the early returns below refuse the certificate.
    certificate_verdict verdict;
    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    // The chain has to be valid for server authentication.
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store is searched too, which is where intermediate certificates sent
    // by the server are found. The null time means now. Revocation is checked for the chain except
    // its root.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chain_para,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, &chain)) {
        verdict.status = static_cast<uint32_t>(HRESULT_FROM_WIN32(GetLastError()));
        verdict.reason = torva::wformat(u"no certificate chain could be built for the server's certificate (0x%0.8X)",
                                        verdict.status);
        return verdict;
    }
    // A copy, because the policy structure takes a pointer to non-const text.
    std::wstring name = server_name;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    // A revocation server that cannot be reached does not refuse the
    // certificate; a revoked certificate does.
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
    CertFreeCertificateChain(chain);
    if (!checked) {
        verdict.status = static_cast<uint32_t>(HRESULT_FROM_WIN32(GetLastError()));
        verdict.reason = torva::wformat(u"the server's certificate could not be checked (0x%0.8X)", verdict.status);
        return verdict;
    }
    // A successful call only means that the check was made; its outcome is in dwError, where 0 is
    // acceptance.
    verdict.status = static_cast<uint32_t>(status.dwError);
    verdict.accepted = status.dwError == 0;
    if (!verdict.accepted) verdict.reason = reason_of(verdict.status, server_name);
    return verdict;
}

ULONG install_certificate_check(LDAP* ld)
{
    // Applies to handshakes that follow, so it has to be called before the connect.
    return ldap_set_optionW(ld, LDAP_OPT_SERVER_CERTIFICATE, reinterpret_cast<const void*>(&verify_hook));
}

std::u16string refused_certificate_reason(LDAP* ld)
{
    std::lock_guard lock(g_lock);
    const auto it = g_refused.find(ld);
    // Returned as a copy made under the lock, since another handshake may change the map
    // afterwards.
    return it == g_refused.end() ? std::u16string() : it->second;
}

} // namespace LdapHelper::win
