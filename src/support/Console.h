#pragma once
// The console. The wide and the narrow stream of the tool are one UTF-8
// writer on standard output, so their texts never interleave badly.

#include <string>
#include <string_view>

#include "support/SmartPtr.h"
#include "support/Trace.h"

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

// Ends the console's last line: writes a line break unless nothing was
// written or the last text ended with one.
void ConsoleEndLine();

// A value that came from a file or a server, made safe for a terminal:
// every control character (C0, DEL, C1) is shown as \xHH, so such a value
// can neither move the cursor nor send an escape sequence.
std::u16string EscapeControls(std::u16string_view text);
std::string EscapeControls(std::string_view utf8);

// An explanation beside the console texts (a cause, a hint, a summary): one
// line "quillory: <text>" on standard error, never among the console texts,
// control characters escaped, and the same text in the explanation trace at
// the given level (a warning unless the caller says otherwise). This is the
// only way the tool writes such a line, so a caller does not trace it again.
void ConsoleExplain(std::u16string_view text, torva::_trc_category level = torva::TRC_WARNING);
void ConsoleExplainA(std::string_view utf8, torva::_trc_category level = torva::TRC_WARNING);
// The trace that receives every explanation (none until set).
void SetExplainTrace(SmartPtr<torva::ITraceService> trace);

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

// The same for the explanations on standard error.
class CExplainRedirect {
public:
    explicit CExplainRedirect(IConsoleSink& sink);
    ~CExplainRedirect();
    CExplainRedirect(const CExplainRedirect&) = delete;
    CExplainRedirect& operator=(const CExplainRedirect&) = delete;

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
