// Causes of failed connections and binds, for the person running the tool.

#include "ldap/FailureCause.h"

#include <fcntl.h>
#include <krb5.h>
#include <ldap.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <lber.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/Text.h"

namespace LdapHelper {

namespace {

// The library hands out its own allocated copy of the text, so it is copied and then released with
// ldap_memfree. A null handle reads the process-wide setting. A failed call and an unset option
// both come back as an empty string.
std::string option_text(LDAP* handle, int option)
{
    char* text = nullptr;
    if (ldap_get_option(handle, option, &text) != LDAP_OPT_SUCCESS || !text) return {};
    std::string out = text;
    ldap_memfree(text);
    return out;
}

// The log callback receives nothing but the line, so the place to store it has to be reachable
// from here. It is null when no tls_log_capture is active, and keep_tls_line then drops what it
// gets. Two captures must not overlap, because the end of either one clears it.
std::vector<std::string>* g_tls_lines = nullptr;

// The client library's log lines about TLS; its other lines are dropped.
void keep_tls_line(const char* line)
{
    if (!g_tls_lines || std::strncmp(line, "TLS: ", 5) != 0) return;
    // Skips the five characters of "TLS: ", so "TLS: can't connect: reason.\n" is kept as "can't
    // connect: reason". tls_reasons matches its prefixes against this shortened form.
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
    // Several bits can be set at once, and their meanings are joined in table order: 0x440 gives
    // "its issuer is not known, it has expired". Bits outside the table add nothing, so the result
    // can be empty for a nonzero status.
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
        // The result is 1 only when the fixed text matches and a hexadecimal number follows it. If
        // no bit of that number is in the table, the reason stays the bare "is not trusted"
        // without a colon.
        if (std::sscanf(line.c_str(), "peer cert untrusted or revoked (0x%x)", &status) == 1) {
            const std::string words = certificate_status(status);
            reason = "the server's certificate is not trusted" + (words.empty() ? "" : ": " + words);
        } else if (line.rfind("can't connect", 0) != 0) {
            reason = line;
        }
        // A reason whose text already occurs in the output is left out, so a line logged twice is
        // reported once.
        if (!reason.empty() && out.find(reason) == std::string::npos) out += (out.empty() ? "" : "; ") + reason;
    }
    return out;
}

// The default credential cache's name, and whether it holds a principal.
bool default_cache_has_principal(std::string& name)
{
    krb5_context context = nullptr;
    // True is also the answer when Kerberos cannot be initialised or the default cache cannot be
    // resolved. The caller blames a missing ticket only on false, which needs a resolved cache
    // without a readable principal.
    if (krb5_init_context(&context)) return true;  // nothing to say about it
    krb5_ccache cache = nullptr;
    bool has = true;
    if (!krb5_cc_default(context, &cache)) {
        char* full = nullptr;
        // The name is fetched before the principal is looked for, since the caller needs it
        // precisely when there is no principal.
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

// host:port as a person would type it after -l (an IPv6 address in brackets).
std::string endpoint(const std::string& host, uint32_t port)
{
    // For example "::1" and 636 give "[::1]:636", while "dc1" and 389 give "dc1:389". The probes
    // put the same text after the URL scheme, where the brackets keep the address apart from the
    // port.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Refused means that the connection was actively rejected, timed_out that no answer came within
// the limit. For failed, the errno value left in the error argument of tcp_connect carries the
// detail.
enum class tcp_result { connected, refused, timed_out, failed };

// A TCP connection to one address, given up after seconds.
tcp_result tcp_connect(const addrinfo& address, uint32_t seconds, int& error)
{
    // The socket is non-blocking so that connect returns at once and poll can bound the wait; a
    // blocking connect would wait for the system's own, often much longer, limit.
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return tcp_result::failed;
    }
    tcp_result result = tcp_result::connected;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&p, 1, static_cast<int>(seconds) * 1000);
            } while (ready < 0 && errno == EINTR);
            // The socket turns writable whether the connection succeeded or failed, so poll alone
            // does not decide it. SO_ERROR holds the outcome: 0 for a connection, otherwise the
            // errno value. Reading it also replaces the EINPROGRESS left in error.
            socklen_t length = sizeof error;
            if (ready == 0) {
                result = tcp_result::timed_out;
            } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                if (ready < 0) error = errno;
                result = error == ECONNREFUSED ? tcp_result::refused : tcp_result::failed;
            }
        } else {
            result = error == ECONNREFUSED ? tcp_result::refused : tcp_result::failed;
        }
    }
    ::close(fd);
    return result;
}

// A handle of a probe: version 3, bounded in time, no referrals.
LDAP* probe_handle(const std::string& url, uint32_t seconds)
{
    LDAP* handle = nullptr;
    // This only parses the URL and allocates the handle. The connection is made by the first
    // request or by ldap_connect, so the options below still apply to it. The caller has to unbind
    // the handle.
    if (ldap_initialize(&handle, url.c_str()) != LDAP_SUCCESS || !handle) return nullptr;
    const int version = LDAP_VERSION3;
    const timeval limit{static_cast<time_t>(seconds), 0};
    ldap_set_option(handle, LDAP_OPT_PROTOCOL_VERSION, &version);
    // A followed referral would let another host answer, and the probe would then say nothing
    // about this port.
    ldap_set_option(handle, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // The network timeout bounds the connecting, the other one the wait for a result; a silent
    // server could hold up the probe without them.
    ldap_set_option(handle, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(handle, LDAP_OPT_TIMEOUT, &limit);
    return handle;
}

// Whether the port answers a plain LDAP request: an anonymous read of the
// root entry. Any result the server sends, an error included, is LDAP.
bool speaks_plain_ldap(const std::string& url_host, uint32_t seconds)
{
    LDAP* handle = probe_handle("ldap://" + url_host, seconds);
    if (!handle) return false;
    // The attribute name "1.1" asks for no attributes at all, which keeps the answer small. The
    // array is writable because the library takes char** here.
    char no_attributes[] = "1.1";
    char* attributes[] = {no_attributes, nullptr};
    timeval limit{static_cast<time_t>(seconds), 0};
    LDAPMessage* answer = nullptr;
    const int rc = ldap_search_ext_s(handle, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr, nullptr,
                                     &limit, 1, &answer);
    if (answer) ldap_msgfree(answer);
    ldap_unbind_ext_s(handle, nullptr, nullptr);
    // The client library's own errors, such as LDAP_SERVER_DOWN and LDAP_TIMEOUT, are negative,
    // while result codes sent by a server are zero or positive. A server that refuses anonymous
    // reads therefore still counts as speaking LDAP.
    return rc >= 0;
}

// Whether the port completes a TLS handshake. Only the handshake is made;
// the certificate is not judged here, nothing is sent over it.
bool speaks_tls(const std::string& url_host, uint32_t seconds)
{
    LDAP* handle = probe_handle("ldaps://" + url_host, seconds);
    if (!handle) return false;
    const int never = LDAP_OPT_X_TLS_NEVER;
    const int is_server = 0;
    // The order matters: NEWCTX builds the handle's TLS context from the options set so far, so
    // the certificate requirement has to be in place first. It is relaxed on this probe's handle
    // alone, because an untrusted certificate still shows that the port speaks TLS.
    bool ok = ldap_set_option(handle, LDAP_OPT_X_TLS_REQUIRE_CERT, &never) == LDAP_OPT_SUCCESS &&
              ldap_set_option(handle, LDAP_OPT_X_TLS_NEWCTX, &is_server) == LDAP_OPT_SUCCESS;
    ok = ok && ldap_connect(handle) == LDAP_SUCCESS;
    ldap_unbind_ext_s(handle, nullptr, nullptr);
    return ok;
}

} // namespace

// These codes mean that the conversation itself broke down, as opposed to a result the server
// sent. open_session's steps use this to choose between connection_failure_cause and the TLS or
// bind explanations.
bool is_connection_failure(int rc)
{
    return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT;
}

// Finds the cause by retracing the connection from the bottom up: name resolution, TCP, then the
// protocol spoken on the port. The first step that fails gives the message, so each later text may
// rely on the earlier steps having worked. It opens connections of its own, each with the limit of
// seconds, so it can take noticeably longer than that limit.
std::u16string connection_failure_cause(const std::u16string& wide_host, uint32_t port, bool ssl, uint32_t seconds,
                                        int rc, const std::u16string& tls_cause)
{
    const std::string host = torva::to_utf8(wide_host);
    const std::string where = endpoint(host, port);
    const std::string limit = std::to_string(seconds) + " s";
    const std::string which = ssl ? "-ls (LDAPS)" : "-l (plain LDAP)";

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type, and it
    // would be tried repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    if (const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses); gai != 0) {
        // For EAI_SYSTEM the real reason is in errno; gai_strerror would only say that a system
        // error occurred.
        const std::string why = gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai);
        return torva::from_utf8("the server name \u00AB" + host + "\u00BB does not resolve (" + why +
                                "): check the name given with -l or -ls, or srvName in the settings file");
    }
    // Starts as the least telling result, which any other replaces. With answers failed, refused,
    // timed_out the outcome is refused; a connected one overrides everything and ends the loop.
    // The outcome is failed only if every address failed, so error then belongs to the last
    // address tried.
    tcp_result result = tcp_result::failed;
    int error = 0;
    for (const addrinfo* a = addresses; a && result != tcp_result::connected; a = a->ai_next) {
        const tcp_result one = tcp_connect(*a, seconds, error);
        // Of several addresses, the most telling answer is kept.
        if (one == tcp_result::connected || result == tcp_result::failed) result = one;
    }
    ::freeaddrinfo(addresses);
    switch (result) {
    case tcp_result::refused:
        return torva::from_utf8("nothing listens on " + where + " (connection refused): is the server running, is " +
                                std::to_string(port) + " its port, and is that the port of " + which + "?");
    case tcp_result::timed_out:
        return torva::from_utf8("no connection to " + where + " within " + limit +
                                ": is the host up, or does a firewall drop the connection?");
    case tcp_result::failed:
        return torva::from_utf8("no connection to " + where + ": " + std::strerror(error));
    case tcp_result::connected:
        break;
    }
    // Checked before the protocol probes, which would probably wait out the same limit again on a
    // server that does not answer.
    if (rc == LDAP_TIMEOUT)
        return torva::from_utf8(where + " took the connection but did not answer within " + limit +
                                " (the time limit, SearchTimeout): is the server stopped or busy, and is " +
                                std::to_string(port) + " its LDAP port?");
    // The probes try the protocol that was not asked for. They come before tls_cause because a
    // plain LDAP port also breaks the handshake, and naming the right option helps more than the
    // handshake error.
    if (ssl && speaks_plain_ldap(where, seconds))
        return torva::from_utf8(where + " speaks plain LDAP, not TLS: use -l " + where +
                                ", or -ls with the server's LDAPS port");
    if (!ssl && speaks_tls(where, seconds))
        return torva::from_utf8(where + " speaks TLS (LDAPS), not plain LDAP: use -ls " + where +
                                ", or -l with the server's LDAP port");
    if (!tls_cause.empty()) return tls_cause;
    return torva::from_utf8(where + " closed the connection without an answer: is it an LDAP server, and is " +
                            std::to_string(port) + " the port of " + which + "?");
}

// A null handle addresses the process-wide settings, so lines caused by any handle are collected
// while the capture lives. The previous callback and level are saved before they are replaced, for
// the destructor to put back.
tls_log_capture::tls_log_capture()
{
    ber_get_option(nullptr, LBER_OPT_LOG_PRINT_FN, &m_previous_print);
    ldap_get_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &m_previous_level);
    g_tls_lines = &m_lines;
    ber_set_option(nullptr, LBER_OPT_LOG_PRINT_FN, reinterpret_cast<void*>(keep_tls_line));
    // The certificate's verification status is logged at the trace level.
    const int level = 1;
    ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
}

// The callback is taken out before the pointer is cleared, and both happen before m_lines is
// destroyed, so no later log line can reach a dead vector.
tls_log_capture::~tls_log_capture()
{
    ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &m_previous_level);
    ber_set_option(nullptr, LBER_OPT_LOG_PRINT_FN, m_previous_print);
    g_tls_lines = nullptr;
}

// The CA file is examined first, because an unreadable one explains the failure better than the
// log lines that follow from it. The result is empty when neither the file nor the log gives a
// reason, and callers then print no explanation.
std::u16string tls_failure_cause(LDAP* handle, const std::vector<std::string>& log)
{
    std::string ca = option_text(handle, LDAP_OPT_X_TLS_CACERTFILE);
    // The handle's own setting wins; the process-wide one is the fallback.
    if (ca.empty()) ca = option_text(nullptr, LDAP_OPT_X_TLS_CACERTFILE);
    if (!ca.empty()) {
        const int fd = ::open(ca.c_str(), O_RDONLY | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        struct stat st {};
        if (fd >= 0) {
            // Opening a directory read-only succeeds, so it has to be recognised by its type and
            // reported as EISDIR.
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

// A null ccache means that the bind used the default credential cache, and only then is a missing
// ticket looked for. With a cache of its own the ticket was already obtained, so the handle's
// diagnostic text is the only source. An empty result means there is nothing to add to the error
// code.
std::u16string bind_failure_cause(LDAP* handle, const char* ccache)
{
    std::string name;
    if (!ccache && !default_cache_has_principal(name))
        return torva::from_utf8("no Kerberos ticket in " + name + ": run kinit, or give -un and -up");
    const std::string diagnostic = option_text(handle, LDAP_OPT_DIAGNOSTIC_MESSAGE);
    if (diagnostic.empty()) return {};
    return torva::from_utf8("Kerberos/SASL: " + diagnostic);
}

} // namespace LdapHelper
