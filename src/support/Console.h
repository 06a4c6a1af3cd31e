#pragma once
// The console. The wide and the narrow stream of the tool are one UTF-8
// writer on standard output, so their texts never interleave badly.

#include <string>
#include <string_view>

namespace bcp {

// Where console text goes; the default sink writes to standard output.
class IConsoleSink {
public:
    virtual ~IConsoleSink() = default;
    virtual void Write(std::string_view utf8) = 0;
};

// The wide console stream.
void ConsoleWrite(std::u16string_view text);
// The narrow console stream (UTF-8 text).
void ConsoleWriteA(std::string_view text);

// Sends console text to a sink of its own while it lives (used by tests and
// by anything that runs the tool inside another process).
class CConsoleRedirect {
public:
    explicit CConsoleRedirect(IConsoleSink& sink);
    ~CConsoleRedirect();
    CConsoleRedirect(const CConsoleRedirect&) = delete;
    CConsoleRedirect& operator=(const CConsoleRedirect&) = delete;

private:
    IConsoleSink* m_previous;
};

// A sink that keeps what was written.
class CStringConsole : public IConsoleSink {
public:
    void Write(std::string_view utf8) override { m_text.append(utf8); }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace bcp
