// The LDAP layer's exceptions and default raiser. They need nothing of the
// client library, so a build without the layer can still name them.

#include "ldap/Errors.h"

#include <atomic>

#include "platform/Process.h"
#include "support/Console.h"

namespace LdapHelper {

namespace {
// The LDAP result insufficientAccessRights, the same on every client.
constexpr uint32_t kInsufficientAccess = 50;
} // namespace

CExceptionHandler g_ExceptionHandler;
IExceptionHandler* g_pExceptionHandler = &g_ExceptionHandler;

access_denied_exception::access_denied_exception(const char* file, int line)
    : m_text(torva::nformat("Access denied! File: %s, Line: %d", file ? file : "", line))
{
}

size_limit_exception::size_limit_exception(const char* file, int line)
    : m_text(torva::nformat("Size Limit Exeeded! File: %s, Line: %d", file ? file : "", line))
{
}

CExceptionHandler& CExceptionHandler::operator<<(const char* text)
{
    if (text) m_text += text;
    return *this;
}

CExceptionHandler& CExceptionHandler::operator<<(const std::string& text)
{
    m_text += text;
    return *this;
}

CExceptionHandler& CExceptionHandler::operator<<(int32_t number)
{
    m_text += std::to_string(number);
    return *this;
}

CExceptionHandler& CExceptionHandler::operator<<(uint32_t number)
{
    m_text += std::to_string(number);
    return *this;
}

void CExceptionHandler::Raise(uint32_t code, const std::string& message, const char* file, int line)
{
    if (code == kInsufficientAccess) throw access_denied_exception(file, line);
    // Built in a temporary: the global handler keeps no text of its own.
    CExceptionHandler error;
    error << message << ", Code: " << code << ", File: " << (file ? file : "") << ", Line: " << int32_t(line);
    error.m_code = code;
    throw error;
}

void explain_descriptor_shortage()
{
    static std::atomic<bool> said{false};
    if (said.load()) return;
    const std::string shortage = platform::DescriptorShortage();
    if (shortage.empty() || said.exchange(true)) return;
    bcp::ConsoleExplainA(shortage);
}

void raise_error(uint32_t code, const std::string& message, const char* file, int line)
{
    explain_descriptor_shortage();
    g_pExceptionHandler->Raise(code, message, file, line);
    g_ExceptionHandler.Raise(code, message, file, line);
    std::terminate();  // the default handler always throws
}

} // namespace LdapHelper
