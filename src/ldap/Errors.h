#pragma once
// Failures and traces of the LDAP layer: the exceptions it throws, the error
// raiser and the trace sink, reached through two global pointers.

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "support/Format.h"

namespace LdapHelper {

// Lack of access rights (LDAP result 50).
class access_denied_exception : public std::exception {
public:
    access_denied_exception(const char* file, int line);
    access_denied_exception(const access_denied_exception&) = default;
    ~access_denied_exception() override = default;
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// The server cut a plain search short; the search falls back to paging.
class size_limit_exception : public std::exception {
public:
    size_limit_exception(const char* file, int line);
    size_limit_exception(const size_limit_exception&) = default;
    ~size_limit_exception() override = default;
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

struct IExceptionHandler {
    // code: LDAP result, Win32 code or HRESULT. The default never returns.
    virtual void Raise(uint32_t code, const std::string& message, const char* file, int line) = 0;
};

// The default raiser, and the exception it throws for every failure other
// than access denied.
class CExceptionHandler : public std::exception, public IExceptionHandler {
public:
    CExceptionHandler() = default;
    CExceptionHandler(const CExceptionHandler&) = default;
    ~CExceptionHandler() override = default;
    const char* what() const noexcept override { return m_text.c_str(); }
    // The code of the failure raised (an LDAP result such as LDAP_TIMEOUT, a
    // Win32 code or an HRESULT); 0 for an instance that was not raised.
    uint32_t code() const noexcept { return m_code; }

    void Raise(uint32_t code, const std::string& message, const char* file, int line) override;

    CExceptionHandler& operator<<(const char* text);
    CExceptionHandler& operator<<(const std::string& text);
    CExceptionHandler& operator<<(int32_t number);
    CExceptionHandler& operator<<(uint32_t number);

private:
    std::string m_text;
    uint32_t m_code = 0;
};

// Expands a trace text; called only when the sink writes.
using trace_text = std::function<std::u16string()>;

struct ITraceHandler {
    virtual void Trace(bool is_error, const trace_text& text) = 0;

    // printf-style form: the format is expanded only when the sink writes.
    template <class... Args>
    void Trace(bool is_error, std::u16string_view format, const Args&... args)
    {
        Trace(is_error, trace_text([&] { return torva::wformat(format, args...); }));
    }
};

// Writes "[LdapHelper] " + text + "\r\n" to the file named by
// QUILLORY_LDAP_TRACE (created with mode 0600), or to standard error when it
// is "stderr"; unset, nothing is written or expanded. Texts of 2048
// characters or more are dropped. The variable is read, and the file opened,
// at the first trace; the file stays open for the handler's lifetime.
class CTraceHandler : public ITraceHandler {
public:
    CTraceHandler() = default;
    ~CTraceHandler();
    CTraceHandler(const CTraceHandler&) = delete;
    CTraceHandler& operator=(const CTraceHandler&) = delete;

    using ITraceHandler::Trace;
    void Trace(bool is_error, const trace_text& text) override;

private:
    void Open();

    std::once_flag m_opened;
    int m_fd = -1;  // -1: nothing is traced
    bool m_owned = false;  // m_fd is a file of our own, not standard error
};

extern CExceptionHandler g_ExceptionHandler;
extern CTraceHandler g_TraceHandler;
extern IExceptionHandler* g_pExceptionHandler;
extern ITraceHandler* g_pTraceHandler;

// Raises through g_pExceptionHandler and, should that return, through the
// default handler, which throws.
[[noreturn]] void raise_error(uint32_t code, const std::string& message, const char* file, int line);

#define LDAP_RAISE(code, message) ::LdapHelper::raise_error((code), (message), __FILE_NAME__, __LINE__)

template <class... Args>
void trace(std::u16string_view format, const Args&... args)
{
    g_pTraceHandler->Trace(false, format, args...);
}

template <class... Args>
void trace_error(std::u16string_view format, const Args&... args)
{
    g_pTraceHandler->Trace(true, format, args...);
}

// Tells the person running the tool why an operation failed, beyond what the
// exception's text says: one "quillory: <text>" line on standard error (and
// the tool's trace), and an error trace of the layer.
void explain(const std::u16string& text);

// A process out of file descriptors fails wherever it next needs one, and
// the failure's own text (a server that cannot be reached, no Kerberos
// ticket, no domain controller) hides why: the first explanation or raise
// of a run that finds none free says "quillory: too many open files: ..."
// first, once.
void explain_descriptor_shortage();

// The code the layer raises when an allocation or a container operation
// inside one of its operations fails (the client library's own
// out-of-memory code is negative).
constexpr uint32_t LAYER_NO_MEMORY = 90;

// The client library's code for a request the server did not answer within
// its time limit (LDAP_TIMEOUT).
#ifdef _WIN32
constexpr uint32_t CLIENT_TIMED_OUT = 0x55;
#else
constexpr uint32_t CLIENT_TIMED_OUT = static_cast<uint32_t>(-5);
#endif

// The code the layer raises when the values of an attribute that the server
// sends in ranges cannot be read whole: the ranges do not fit together, or
// the object kept changing while they were read. No LDAP result or client
// code has this number.
constexpr uint32_t LAYER_RANGES_INCOMPLETE = 0x70;

// The client library's texts for an LDAP result code; the layer's
// out-of-memory code reads as the library's own, its ranges code as
// "Values read in ranges are incomplete".
std::u16string ldap_error_text(uint32_t code);
std::string ldap_error_text_narrow(uint32_t code);

} // namespace LdapHelper
