#include "support/Console.h"

#include <cstdio>

#include "support/Text.h"

namespace bcp {

namespace {

class CStdoutConsole : public IConsoleSink {
public:
    void Write(std::string_view utf8) override
    {
        std::fwrite(utf8.data(), 1, utf8.size(), stdout);
        // Flushed at once, so the order with other output (traces on
        // standard error) stays as it happened.
        std::fflush(stdout);
    }
};

IConsoleSink& StdoutSink()
{
    static CStdoutConsole sink;
    return sink;
}

IConsoleSink* g_sink = nullptr;

IConsoleSink& Sink() { return g_sink ? *g_sink : StdoutSink(); }

} // namespace

void ConsoleWrite(std::u16string_view text) { Sink().Write(torva::to_utf8(text)); }

void ConsoleWriteA(std::string_view text) { Sink().Write(text); }

CConsoleRedirect::CConsoleRedirect(IConsoleSink& sink) : m_previous(g_sink) { g_sink = &sink; }

CConsoleRedirect::~CConsoleRedirect() { g_sink = m_previous; }

} // namespace bcp
