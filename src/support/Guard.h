#pragma once
// Guarded throws and the exception classes of the support library.
//
// Every throw takes the item name and description first, then the three
// source pairs ("SourceFile", "SourceLine", "SourceFunction"); GUARD_SOURCE
// builds them. The composed message is narrow (UTF-8) text.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "support/Value.h"

namespace torva {

using TSourcePair = std::pair<const char*, _value_t>;

#define GUARD_SOURCE(file, function)                                                       \
    ::torva::TSourcePair{"SourceFile", file}, ::torva::TSourcePair{"SourceLine", __LINE__}, \
        ::torva::TSourcePair{"SourceFunction", function}

// Base of the support library's exceptions: a narrow message.
class CException : public std::exception {
public:
    explicit CException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

    // Why the operation failed, in the user's words ("cannot open backup
    // file «…»: truncated"); empty when the message says all. The layer that
    // knows the cause puts it here; the front end tells it.
    const std::string& Cause() const noexcept { return m_cause; }
    void SetCause(std::string cause) { m_cause = std::move(cause); }
    // The cause the first time it is asked for, then "": a failure that
    // passes several handlers on its way out is told once.
    std::string TakeCause() const
    {
        if (m_causeTold) return {};
        m_causeTold = true;
        return m_cause;
    }

private:
    std::string m_message;
    std::string m_cause;
    mutable bool m_causeTold = false;
};

class CArgumentException : public CException { using CException::CException; };
// Falls under the argument exceptions for the entry point.
class CArgumentOutOfRangeException : public CArgumentException { using CArgumentException::CArgumentException; };
class CIndexOutOfRangeException : public CException { using CException::CException; };
class CInvalidOperationException : public CException { using CException::CException; };
// Falls under the invalid-operation exceptions for the entry point.
class CAbortOperationException : public CInvalidOperationException { using CInvalidOperationException::CInvalidOperationException; };

class ESystemException : public CException {
public:
    ESystemException(uint32_t code, std::string message) : CException(std::move(message)), m_code(code) {}
    uint32_t code() const noexcept { return m_code; }

private:
    uint32_t m_code;
};

// The text of a Windows error code or HRESULT as far as this system knows it
// ("" for an unknown code).
std::string SystemErrorText(uint32_t code);

class Guard {
public:
    [[noreturn]] static void ThrowArgumentException(const std::u16string& item, const std::u16string& description,
                                                    const TSourcePair& file, const TSourcePair& line,
                                                    const TSourcePair& function);
    [[noreturn]] static void ThrowArgumentOutOfRangeException(const std::u16string& item,
                                                              const std::u16string& description,
                                                              const TSourcePair& file, const TSourcePair& line,
                                                              const TSourcePair& function);
    [[noreturn]] static void ThrowIndexOutOfRangeException(const std::u16string& item,
                                                           const std::u16string& description,
                                                           const TSourcePair& file, const TSourcePair& line,
                                                           const TSourcePair& function);
    [[noreturn]] static void ThrowInvalidOperationException(const std::u16string& description,
                                                            const TSourcePair& file, const TSourcePair& line,
                                                            const TSourcePair& function);
    [[noreturn]] static void ThrowInvalidOperationException(const std::u16string& item,
                                                            const std::u16string& description,
                                                            const TSourcePair& file, const TSourcePair& line,
                                                            const TSourcePair& function);
    [[noreturn]] static void ThrowAbortOperationException(const std::u16string& item,
                                                          const std::u16string& description,
                                                          const TSourcePair& file, const TSourcePair& line,
                                                          const TSourcePair& function);
    [[noreturn]] static void ThrowSystemException(uint32_t code, const TSourcePair& file, const TSourcePair& line,
                                                  const TSourcePair& function);

    // The message the throws compose, exposed for tests and callers that
    // want the same form.
    static std::string ComposeMessage(const std::u16string& item, const std::u16string& description,
                                      const TSourcePair& file, const TSourcePair& line,
                                      const TSourcePair& function);
};

} // namespace torva
