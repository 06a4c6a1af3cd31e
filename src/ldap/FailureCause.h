#pragma once
// Why a connection could not be made or bound, in the words of the libraries
// below the layer: the TLS error and the CA file in use, the Kerberos
// credential cache and the SASL/GSS message.

#include <string>
#include <vector>

#include "ldap/Client.h"

namespace LdapHelper {

// Keeps the client library's log lines about TLS while it lives (the
// library says why a handshake failed only there). One at a time.
class tls_log_capture {
public:
    tls_log_capture();
    ~tls_log_capture();
    tls_log_capture(const tls_log_capture&) = delete;
    tls_log_capture& operator=(const tls_log_capture&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
    void* m_previous_print = nullptr;
    int m_previous_level = 0;
};

// The cause of a failed TLS connection on the handle: the CA file that cannot
// be read, or the reasons the library logged, with the CA file in use. Empty
// when there is nothing to say.
std::u16string tls_failure_cause(ldap_handle* handle, const std::vector<std::string>& log);

// The cause of a failed SASL bind with the caller's own credentials (no
// ccache) or those of a private cache: an empty default credential cache,
// or the library's diagnostic (the SASL/GSS minor message).
std::u16string bind_failure_cause(ldap_handle* handle, const char* ccache);

// Why no LDAP conversation could be had with host:port after a connect or a
// bind that ended with a connection-level result (rc: LDAP_SERVER_DOWN,
// LDAP_CONNECT_ERROR, LDAP_TIMEOUT), found by trying the steps one by one:
// the name, a TCP connection (within seconds), and what the port speaks
// (plain LDAP or TLS). tls_cause, when not empty, is what the TLS library
// said of a failed handshake; it is the cause when the port is neither plain
// LDAP nor silent. Empty when every step works.
std::u16string connection_failure_cause(const std::u16string& host, uint32_t port, bool ssl, uint32_t seconds,
                                        int rc, const std::u16string& tls_cause);

// Whether a result code says the conversation itself failed (no server, a
// closed connection, no answer in time) rather than the server refusing.
bool is_connection_failure(int rc);

} // namespace LdapHelper
