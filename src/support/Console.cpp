#include "support/Console.h"

#include "platform/Console.h"

#include "support/Text.h"

namespace bcp {

namespace {

class CStdoutConsole : public IConsoleSink {
public:
    void Write(std::string_view utf8) override
    {
        platform::WriteStdout(utf8);
    }
};

class CStderrConsole : public IConsoleSink {
public:
    void Write(std::string_view utf8) override
    {
        platform::WriteStderr(utf8);
    }
};

IConsoleSink& StdoutSink()
{
    static CStdoutConsole sink;
    return sink;
}

IConsoleSink& StderrSink()
{
    static CStderrConsole sink;
    return sink;
}

IConsoleSink* g_sink = nullptr;
IConsoleSink* g_explainSink = nullptr;

SmartPtr<torva::ITraceService>& ExplainTrace()
{
    static SmartPtr<torva::ITraceService> trace;
    return trace;
}

IConsoleSink& Sink() { return g_sink ? *g_sink : StdoutSink(); }
IConsoleSink& ExplainSink() { return g_explainSink ? *g_explainSink : StderrSink(); }

const char kHex[] = "0123456789ABCDEF";

} // namespace

std::u16string EscapeControls(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        if (!torva::is_control(c)) {
            out.push_back(c);
            continue;
        }
        out += u"\\x";
        out.push_back(static_cast<char16_t>(kHex[(c >> 4) & 0xF]));
        out.push_back(static_cast<char16_t>(kHex[c & 0xF]));
    }
    return out;
}

std::string EscapeControls(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    auto escape = [&out](unsigned code) {
        out += "\\x";
        out.push_back(kHex[(code >> 4) & 0xF]);
        out.push_back(kHex[code & 0xF]);
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // C1 controls are the two bytes C2 80 to C2 9F in UTF-8.
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0u;
        if (b == 0xC2 && next >= 0x80 && torva::is_control(next)) {
            escape(next);
            ++i;
        } else if (b < 0x80 && torva::is_control(b)) {
            escape(b);
        } else {
            out.push_back(utf8[i]);
        }
    }
    return out;
}

namespace {
// The last character written to the console, 0 before the first.
char g_last = 0;
} // namespace

void ConsoleWrite(std::u16string_view text) { ConsoleWriteA(torva::to_utf8(text)); }

void ConsoleWriteA(std::string_view text)
{
    if (text.empty()) return;
    g_last = text.back();
    Sink().Write(text);
}

void ConsoleEndLine()
{
    if (g_last != 0 && g_last != '\n') ConsoleWriteA("\n");
}

void ConsoleExplainA(std::string_view utf8, torva::_trc_category level)
{
    const std::string line = EscapeControls(utf8);
    // On a terminal both streams share the screen, and a log may take both
    // (a file or pipe given to both): an explanation written while a console
    // line is still open starts a line of its own there instead of being
    // glued onto it. Streams that go apart are left as they are.
    const bool lineOpen = g_last != 0 && g_last != '\n';
    const bool shared = !g_sink && !g_explainSink &&
                        ((platform::StdoutIsTerminal() && platform::StderrIsTerminal()) ||
                         platform::StdoutAndStderrAreOne());
    ExplainSink().Write((lineOpen && shared ? "\nquillory: " : "quillory: ") + line + "\n");
    if (const auto& trace = ExplainTrace()) trace->TraceA(level, "%s", line);
}

void ConsoleExplain(std::u16string_view text, torva::_trc_category level)
{
    ConsoleExplainA(torva::to_utf8(text), level);
}

void SetExplainTrace(SmartPtr<torva::ITraceService> trace) { ExplainTrace() = std::move(trace); }

CConsoleRedirect::CConsoleRedirect(IConsoleSink& sink) : m_previous(g_sink) { g_sink = &sink; }

CConsoleRedirect::~CConsoleRedirect() { g_sink = m_previous; }

CExplainRedirect::CExplainRedirect(IConsoleSink& sink) : m_previous(g_explainSink) { g_explainSink = &sink; }

CExplainRedirect::~CExplainRedirect() { g_explainSink = m_previous; }

} // namespace bcp
