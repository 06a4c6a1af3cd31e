// Causes of failed connections and binds, for the person running the tool.

#include "ldap/FailureCause.h"

#include <fcntl.h>
#include <krb5.h>
#include <lber.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/Text.h"

namespace LdapHelper {

namespace {

// Words the cause of a failed connection or bind for the user. A tls_log_capture sends the LDAP
// library's log through keep_tls_line into its own list while it lives, so it has to exist before
// the handshake it is to explain. tls_failure_cause checks the CA file first and only then reads
// those lines; bind_failure_cause looks at the default Kerberos cache first and then at the
// handle's diagnostic. Both return an empty text when there is no cause to give.
std::string option_text(LDAP* handle, int option)
{
    char* text = nullptr;
    if (ldap_get_option(handle, option, &text) != LDAP_OPT_SUCCESS || !text) return {};
    std::string out = text;
    ldap_memfree(text);
    return out;
}

// The log callback receives nothing but the line, so it finds the current capture's list through
// this pointer; null means that no capture is alive.
std::vector<std::string>* g_tls_lines = nullptr;

// The client library's log lines about TLS; its other lines are dropped.
void keep_tls_line(const char* line)
{
    if (!g_tls_lines || std::strncmp(line, "TLS: ", 5) != 0) return;
    // Cuts the five characters of the prefix, then trailing newlines and full stops, so that the
    // reasons join cleanly with "; ".
    std::string text(line + 5);
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
    g_tls_lines->push_back(std::move(text));
}

// What the bits of the certificate verification status that the client
// library logs mean (the TLS library's status flags).
std::string certificate_status(unsigned status)
{
    static const struct {
        unsigned bit;
        const char* meaning;
    } bits[] = {
        {0x40, "its issuer is not known"},
        {0x80, "its issuer is not a CA"},
        {0x20, "it is revoked"},
        {0x400, "it has expired"},
        {0x200, "it is not yet valid"},
        {0x100, "it uses an insecure algorithm"},
        {0x800, "its signature is not valid"},
        {0x4000, "it names another owner"},
        {0x10000, "it breaks its issuer's constraints"},
    };
    std::string out;
    // Several bits can be set at once: 0x440 gives "its issuer is not known, it has expired", in
    // table order. Bits outside the table add nothing, so the result can be empty for a nonzero
    // status.
    for (const auto& b : bits)
        if (status & b.bit) out += (out.empty() ? "" : ", ") + std::string(b.meaning);
    return out;
}

// One reason per line: the verification status in words, the
// library's own text otherwise; its final "can't connect" says nothing.
std::string tls_reasons(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        std::string reason;
        unsigned status = 0;
        if (std::sscanf(line.c_str(), "peer cert untrusted or revoked (0x%x)", &status) == 1) {
            const std::string words = certificate_status(status);
            reason = "the server's certificate is not trusted" + (words.empty() ? "" : ": " + words);
        } else if (line.rfind("can't connect", 0) != 0) {
            reason = line;
        }
        // A reason already contained in the text is skipped, so a line logged twice shows once.
        if (!reason.empty() && out.find(reason) == std::string::npos) out += (out.empty() ? "" : "; ") + reason;
    }
    return out;
}

// The default credential cache's name, and whether it holds a principal.
bool default_cache_has_principal(std::string& name)
{
    krb5_context context = nullptr;
    if (krb5_init_context(&context)) return true;  // nothing to say about it
    krb5_ccache cache = nullptr;
    // Only a cache that opens but yields no principal turns this false. Other failures leave it
    // true, so that the caller goes on to the library's diagnostic.
    bool has = true;
    if (!krb5_cc_default(context, &cache)) {
        char* full = nullptr;
        if (!krb5_cc_get_full_name(context, cache, &full)) {
            name = full;
            krb5_free_string(context, full);
        }
        krb5_principal principal = nullptr;
        if (krb5_cc_get_principal(context, cache, &principal)) {
            has = false;
        } else {
            krb5_free_principal(context, principal);
        }
        krb5_cc_close(context, cache);
    }
    krb5_free_context(context);
    return has;
}

} // namespace

tls_log_capture::tls_log_capture()
{
    // Both settings are global (null handle), so the old values are saved before either is
    // replaced and the destructor can put them back.
    ber_get_option(nullptr, LBER_OPT_LOG_PRINT_FN, &m_previous_print);
    ldap_get_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &m_previous_level);
    g_tls_lines = &m_lines;
    ber_set_option(nullptr, LBER_OPT_LOG_PRINT_FN, reinterpret_cast<void*>(keep_tls_line));
    // The certificate's verification status is logged at the trace level.
    const int level = 1;
    ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
}

tls_log_capture::~tls_log_capture()
{
    ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &m_previous_level);
    ber_set_option(nullptr, LBER_OPT_LOG_PRINT_FN, m_previous_print);
    g_tls_lines = nullptr;
}

std::u16string tls_failure_cause(LDAP* handle, const std::vector<std::string>& log)
{
    std::string ca = option_text(handle, LDAP_OPT_X_TLS_CACERTFILE);
    // The handle's own CA file wins; the global setting is asked only when the handle names none.
    if (ca.empty()) ca = option_text(nullptr, LDAP_OPT_X_TLS_CACERTFILE);
    if (!ca.empty()) {
        // Opening the file tests what this process can really read. A directory also opens
        // read-only without an error, hence the fstat that reports it as EISDIR.
        const int fd = ::open(ca.c_str(), O_RDONLY | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        struct stat st {};
        if (fd >= 0) {
            if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
            ::close(fd);
        }
        if (error) return torva::from_utf8("TLS: the CA file " + ca + " cannot be read: " + std::strerror(error));
    }
    const std::string reasons = tls_reasons(log);
    if (reasons.empty()) return {};
    return torva::from_utf8("TLS: " + reasons + " (" + (ca.empty() ? "the system's trust store" : "CA file " + ca) +
                            ")");
}

std::u16string bind_failure_cause(LDAP* handle, const char* ccache)
{
    std::string name;
    // With a private cache the default one has no part in the bind and is not looked at.
    if (!ccache && !default_cache_has_principal(name))
        return torva::from_utf8("no Kerberos ticket in " + name + ": run kinit, or give -un and -up");
    const std::string diagnostic = option_text(handle, LDAP_OPT_DIAGNOSTIC_MESSAGE);
    if (diagnostic.empty()) return {};
    return torva::from_utf8("Kerberos/SASL: " + diagnostic);
}

} // namespace LdapHelper
