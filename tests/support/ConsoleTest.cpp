// The console's explanations on standard error and the escaping of values
// that came from a file or a server.

#include "support/Console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/RecordingTrace.h"
#include "support/Text.h"


TEST(EscapeControls, ShowsEveryControlCharacterAsHexAndKeepsTheRest)
{
    // Each case is UTF-8 text and what it must turn into. The escape shows the code point and not
    // its bytes, so U+009B, encoded as C2 9B, becomes \x9B. The literal is split before "31m"
    // because a hex escape would otherwise take in the digits that follow it. The explicit length
    // of 7 keeps the text after the zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, DC=a\\,b", "plain text, DC=a\\,b"},
        {"\x1B[2J", "\\x1B[2J"},
        {"a\tb\r\nc\x7F", "a\\x09b\\x0D\\x0Ac\\x7F"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"csi \xC2\x9B" "31m, nel \xC2\x85", "csi \\x9B31m, nel \\x85"},       // C1 controls
        {"\x1F \x7E\xC2\x80\xC2\x9F\xC2\xA0", "\\x1F ~\\x80\\x9F\xC2\xA0"},       // at the boundaries
        {"\xC2\xA0\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x91", "\xC2\xA0\xC3\xA9\xE2\x80\x94\xF0\x9F\x94\x91"},  // not controls
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(bcp::EscapeControls(std::string_view(input)), expected);
        // The wide overload runs through the same table after conversion, so the two overloads
        // have to agree on each case.
        EXPECT_EQ(bcp::EscapeControls(std::u16string_view(torva::from_utf8(input))), torva::from_utf8(expected));
    }
}

TEST(ConsoleExplain, WritesOneEscapedLineToStandardErrorAndTheTrace)
{
    bcp::CStringConsole out, err;
    SmartPtr<testcommon::CRecordingTrace> trace(new testcommon::CRecordingTrace);
    bcp::SetExplainTrace(trace);
    {
        bcp::CConsoleRedirect redirectOut(out);
        bcp::CExplainRedirect redirectErr(err);
        bcp::ConsoleExplain(u"the server said \x1B[31mno\nmore");
    }
    // The explain trace is set process-wide and outlives the redirections, so it is taken back
    // here before other tests explain anything.
    bcp::SetExplainTrace(nullptr);
    EXPECT_EQ(out.Text(), "");
    // The program's prefix and the closing line break belong to the stream alone; the trace record
    // checked below carries just the escaped message.
    EXPECT_EQ(err.Text(), "quillory: the server said \\x1B[31mno\\x0Amore\n");
    ASSERT_EQ(trace->records.size(), 1u);
    EXPECT_EQ(trace->records[0].first, torva::TRC_WARNING);
    EXPECT_EQ(torva::to_utf8(trace->records[0].second), "the server said \\x1B[31mno\\x0Amore");
}

// What a terminal shows when standard output and standard error are both
// that terminal: console text, then an explanation, then console text again.
std::string ShownOnATerminal(const char* before, const char* after)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    const pid_t child = fork();
    // A child process does the writing, so that descriptors 1 and 2 are replaced there and the
    // test runner keeps its own.
    if (child == 0) {
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0 || dup2(slave, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0) _exit(2);
        bcp::ConsoleWriteA(before);
        bcp::ConsoleExplainA("why");
        bcp::ConsoleWriteA(after);
        // _exit does not flush stdio buffers, so text still held in stdout would be lost without
        // this.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string shown;
    const int flags = fcntl(master, F_GETFL);
    // Without O_NONBLOCK the loop below could wait for more output after the last byte; now read
    // returns an error or zero once the terminal is drained.
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char buffer[256];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    close(master);
    // The terminal turns each line break into a carriage return and a line feed.
    std::string lines;
    for (char c : shown)
        if (c != '\r') lines += c;
    return lines;
}

TEST(ConsoleExplain, OnATerminalStartsALineOfItsOwnWhenTheConsoleLineIsOpen)
{
    // The first text leaves its line open, so a break is put in before the explanation. The text
    // after it brings its own break, which shows up as the empty line.
    EXPECT_EQ(ShownOnATerminal("Backup started", "\nBackup completed\n"),
              "Backup started\nquillory: why\n\nBackup completed\n");
    EXPECT_EQ(ShownOnATerminal("Backup started\n", "done\n"), "Backup started\nquillory: why\ndone\n");
}

TEST(ConsoleExplain, RedirectedStreamsGetNoExtraLineBreak)
{
    bcp::CStringConsole out, err;
    bcp::CConsoleRedirect redirectOut(out);
    bcp::CExplainRedirect redirectErr(err);
    bcp::ConsoleWriteA("Backup started");
    bcp::ConsoleExplainA("why");
    EXPECT_EQ(out.Text(), "Backup started");
    EXPECT_EQ(err.Text(), "quillory: why\n");
    // Ends the console line that this test left open, after the checks so that it stays out of the
    // compared text.
    bcp::ConsoleWriteA("\n");
}
