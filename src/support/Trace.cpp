#include "support/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/Text.h"
#include "support/Value.h"

namespace torva {

int OpenTraceFile(const char* path, std::string& why)
{
    // Non-blocking, so that a FIFO without a reader is refused at once
    // instead of holding the process.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        // ENXIO: a FIFO (or socket) that no one reads.
        why = error == ELOOP ? "it is a symbolic link" : error == ENXIO ? "not a regular file" : std::strerror(error);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        why = "owned by another account (uid " + std::to_string(st.st_uid) + ")";
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    return -1;
}

CTwTraceService::CTwTraceService(std::u16string sourceName) : m_source(to_utf8(sourceName))
{
    const char* path = std::getenv("QUILLORY_TRACE");
    if (path && *path) {
        std::string why;
        m_fd = OpenTraceFile(path, why);
        if (m_fd < 0) m_openFailure = "QUILLORY_TRACE=" + std::string(path) + ": " + why + "; no trace is written";
    }
}

CTwTraceService::~CTwTraceService()
{
    if (m_fd >= 0) ::close(m_fd);
}

void CTwTraceService::Write(_trc_category category, std::u16string_view text)
{
    if (m_fd < 0) return;
    // One record a line: time, source, category, text. Line breaks inside
    // the text are kept; the record always ends with one.
    std::string record = to_utf8(SystemTime2Iso8601Time(_time_t::time().systemtime()));
    record += ' ';
    record += m_source;
    record += " [";
    record += static_cast<char>('0' + static_cast<int>(category));
    record += "] ";
    record += to_utf8(text);
    if (record.empty() || record.back() != '\n') record += '\n';
    const char* p = record.data();
    size_t left = record.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n <= 0) return;  // tracing never fails towards the caller
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void CTraceObject::WriteTraceEx(const char* prefix, const std::exception& e) const
{
    if (m_trace) m_trace->TraceA(TRC_INFO, "%s%s", prefix ? prefix : "", e.what());
}

CTraceScope::CTraceScope(SmartPtr<ITraceService> trace, std::u16string name)
    : m_trace(std::move(trace)), m_name(std::move(name))
{
    if (m_trace && m_trace->IsEnabled()) m_trace->Write(TRC_INFO, m_name + u"Begin \n");
}

CTraceScope::~CTraceScope()
{
    if (m_trace && m_trace->IsEnabled()) m_trace->Write(TRC_INFO, m_name + u"End\n");
}

} // namespace torva
