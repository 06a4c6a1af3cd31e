/*
 * Appends trace records to the file named by the environment and brackets operations with begin
 * and end records. The descriptor opened in the constructor decides everything later: while it is
 * negative, the service reports itself disabled and Write returns at once.
 */
#include "support/Trace.h"

#include <cstdlib>

#include "platform/Files.h"
#include "support/Text.h"
#include "support/Value.h"

namespace torva {

int OpenTraceFile(const char* path, std::string& why) { return platform::OpenOwnAppendFile(path, why); }

CTwTraceService::CTwTraceService(std::u16string sourceName) : m_source(to_utf8(sourceName))
{
    const char* path = std::getenv("QUILLORY_TRACE");
    // An empty variable counts as unset: m_fd stays -1 and no failure is recorded.
    if (path && *path) {
        std::string why;
        m_fd = OpenTraceFile(path, why);
        if (m_fd < 0) m_openFailure = "QUILLORY_TRACE=" + std::string(path) + ": " + why + "; no trace is written";
    }
}

CTwTraceService::~CTwTraceService()
{
    if (m_fd >= 0) platform::CloseFile(m_fd);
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
    // One digit is enough for the categories 0 to 2.
    record += static_cast<char>('0' + static_cast<int>(category));
    record += "] ";
    record += to_utf8(text);
    if (record.empty() || record.back() != '\n') record += '\n';
    platform::WriteAll(m_fd, record);  // tracing never fails towards the caller
}

void CTraceObject::WriteTraceEx(const char* prefix, const std::exception& e) const
{
    // The message goes in as an argument, not as the format, so a percent sign in it is not taken
    // for a placeholder.
    if (m_trace) m_trace->TraceA(TRC_INFO, "%s%s", prefix ? prefix : "", e.what());
}

CTraceScope::CTraceScope(SmartPtr<ITraceService> trace, std::u16string name)
    : m_trace(std::move(trace)), m_name(std::move(name))
{
    // The parameters have been moved from by now, so the body must use the members.
    if (m_trace && m_trace->IsEnabled()) m_trace->Write(TRC_INFO, m_name + u"Begin \n");
}

CTraceScope::~CTraceScope()
{
    if (m_trace && m_trace->IsEnabled()) m_trace->Write(TRC_INFO, m_name + u"End\n");
}

} // namespace torva
