#pragma once
// The trace service and the helpers that write to it.
//
// Nothing is formatted unless the service is enabled, so traces cost one
// test when tracing is off.

#include <exception>
#include <string>
#include <string_view>

#include "support/Format.h"
#include "support/SmartPtr.h"

namespace torva {

enum _trc_category : int {
    TRC_INFO = 0,     // informational dumps
    TRC_WARNING = 1,  // warnings
    TRC_ERROR = 2,    // the entry point's failure report
};

class ITraceService : public virtual SmartPtrObj {
public:
    virtual bool IsEnabled() const = 0;
    // Writes one record of already formatted text. Never fails.
    virtual void Write(_trc_category category, std::u16string_view text) = 0;

    template <class... Args>
    void TraceW(_trc_category category, std::u16string_view format, const Args&... args)
    {
        if (IsEnabled()) Write(category, wformat(format, args...));
    }
    template <class... Args>
    void TraceA(_trc_category category, std::string_view format, const Args&... args)
    {
        if (IsEnabled()) Write(category, from_utf8(nformat(format, args...)));
    }
};

// Opens a trace file to append to: never through a symbolic link, and a file
// that exists only when it is a regular file of the running account (a
// planted link or file in a shared folder must not make this process write
// where it may and the planter may not). New files get mode 0600. Returns
// the descriptor, or -1 with why set to the reason.
int OpenTraceFile(const char* path, std::string& why);

// The process's trace service: records go to the file named by the
// environment variable QUILLORY_TRACE (created with mode 0600, appended to);
// when it is unset, or the file cannot be used, nothing is written or
// formatted.
class CTwTraceService : public ITraceService {
public:
    explicit CTwTraceService(std::u16string sourceName);
    ~CTwTraceService() override;

    bool IsEnabled() const override { return m_fd >= 0; }
    void Write(_trc_category category, std::u16string_view text) override;
    // Why QUILLORY_TRACE names a file that is not written; empty when it is
    // written or unset.
    const std::string& OpenFailure() const { return m_openFailure; }

private:
    std::string m_source;
    int m_fd = -1;
    std::string m_openFailure;
};

// Base of the storages: holds the trace handle and writes through it.
class CTraceObject {
public:
    explicit CTraceObject(SmartPtr<ITraceService> trace) : m_trace(std::move(trace)) {}

    template <class... Args>
    void WriteTrace(std::u16string_view format, const Args&... args) const
    {
        if (m_trace) m_trace->TraceW(TRC_INFO, format, args...);
    }
    // The category form; used for warnings (category 1).
    template <class... Args>
    void WriteTrace(_trc_category category, std::u16string_view format, const Args&... args) const
    {
        if (m_trace) m_trace->TraceW(category, format, args...);
    }
    void WriteTraceEx(const char* prefix, const std::exception& e) const;

    const SmartPtr<ITraceService>& GetTrace() const { return m_trace; }

private:
    SmartPtr<ITraceService> m_trace;
};

// Lives for one operation: writes "<name>Begin " and a line break (or the
// detail text in place of the line break) when made, "<name>End" and a line
// break when destroyed, both category 0. An empty handle writes nothing.
class CTraceScope {
public:
    CTraceScope(SmartPtr<ITraceService> trace, std::u16string name);
    template <class... Args>
    CTraceScope(SmartPtr<ITraceService> trace, std::u16string name, std::u16string_view detail, const Args&... args)
        : m_trace(std::move(trace)), m_name(std::move(name))
    {
        if (m_trace && m_trace->IsEnabled()) m_trace->Write(TRC_INFO, m_name + u"Begin " + wformat(detail, args...));
    }
    ~CTraceScope();
    CTraceScope(const CTraceScope&) = delete;
    CTraceScope& operator=(const CTraceScope&) = delete;

private:
    SmartPtr<ITraceService> m_trace;
    std::u16string m_name;
};

} // namespace torva
