// The LDAP layer's default trace sink and its error texts.

#include "ldap/Errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ldap/Client.h"
#include "support/Console.h"
#include "support/Text.h"
#include "support/Trace.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"

namespace LdapHelper {

CTraceHandler g_TraceHandler;
ITraceHandler* g_pTraceHandler = &g_TraceHandler;

static_assert(CLIENT_TIMED_OUT == static_cast<uint32_t>(LDAP_TIMEOUT));

namespace {

constexpr size_t kTraceLimit = 2048;

void write_all(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<unsigned>(std::min<size_t>(left, 1u << 30)));
        if (n <= 0) return;  // tracing never fails an operation
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

CTraceHandler::~CTraceHandler()
{
    if (m_owned) ::close(m_fd);
}

void CTraceHandler::Open()
{
    const char* target = std::getenv("QUILLORY_LDAP_TRACE");
    // An unset or empty variable leaves m_fd at -1, and a later change has no effect because Open
    // is run through call_once.
    if (!target || !*target) return;
    if (std::strcmp(target, "stderr") == 0) {
        m_fd = STDERR_FILENO;
        return;
    }
    std::string why;
    m_fd = torva::OpenTraceFile(target, why);
    if (m_fd < 0) {
        // Said once; the lines that follow are dropped without a word.
        bcp::ConsoleExplainA("QUILLORY_LDAP_TRACE=" + std::string(target) + ": " + why + "; no LDAP trace is written");
        return;
    }
    m_owned = true;
}

void CTraceHandler::Trace(bool /*is_error*/, const trace_text& text)
{
    // Threads tracing at the same time wait here until Open has finished, so m_fd can be read
    // afterwards without a lock.
    std::call_once(m_opened, [this] { Open(); });
    if (m_fd < 0) return;
    const std::u16string expanded = text();
    // Counts UTF-16 units before the prefix is added: 2047 are written, 2048 are dropped whole.
    if (expanded.size() >= kTraceLimit) return;
    // Joined into one string so that a line is handed over in a single write where possible.
    write_all(m_fd, "[LdapHelper] " + torva::to_utf8(expanded) + "\r\n");
}

void explain(const std::u16string& text)
{
    explain_descriptor_shortage();
    trace_error(u"%s", text);
    bcp::ConsoleExplain(text);
}

std::string ldap_error_text_narrow(uint32_t code)
{
    if (code == LAYER_RANGES_INCOMPLETE) return "Values read in ranges are incomplete";
    return client::error_string(code == LAYER_NO_MEMORY ? LDAP_NO_MEMORY : static_cast<int>(code));
}

std::u16string ldap_error_text(uint32_t code)
{
    return torva::from_utf8(ldap_error_text_narrow(code));
}

} // namespace LdapHelper
