#pragma once
// An environment variable set or removed for a test's scope, and what was
// there before put back at its end. On Windows the change goes through the
// C library's wide environment (_wputenv_s), which keeps the narrow one that
// getenv reads in step; an empty value removes a variable there, so setting
// one to "" is refused.

#include <optional>
#include <string>
#include <utility>

namespace testcommon {

std::optional<std::string> GetEnv(const std::string& name);
// value std::nullopt removes the variable; throws std::runtime_error when
// the change cannot be made.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Sets name to value (or, with std::nullopt, removes it) for the lifetime
// of the object.
class CEnvVar {
public:
    CEnvVar(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)), m_old(GetEnv(m_name))
    {
        SetEnv(m_name, value);
    }
    ~CEnvVar()
    {
        try {
            SetEnv(m_name, m_old);
        } catch (...) {
        }
    }
    CEnvVar(const CEnvVar&) = delete;
    CEnvVar& operator=(const CEnvVar&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace testcommon
