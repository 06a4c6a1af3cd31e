#include "ldap/Errors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TraceCapture.h"
#include "support/Console.h"

using namespace LdapHelper;

namespace {

// Returns a copy of the text, since the exception is gone once the catch block ends. An exception
// of another type is not caught here and fails the test by escaping, while the failure below is
// reached when Raise returns normally.
template <class E>
std::string raised_text(uint32_t code, const std::string& message, const char* file, int line)
{
    try {
        g_ExceptionHandler.Raise(code, message, file, line);
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "Raise did not throw the expected type";
    return {};
}

} // namespace

TEST(LdapErrors, RaiseCode50IsAccessDeniedNamingOnlyFileAndLine)
{
    EXPECT_EQ(raised_text<access_denied_exception>(50, "ignored message", "Search.cpp", 77),
              "Access denied! File: Search.cpp, Line: 77");
}

TEST(LdapErrors, RaiseComposesMessageCodeFileLine)
{
    // The code is printed as an unsigned decimal: 0x80004005 has its top bit set and must read
    // 2147500037, not a negative number. The line number is signed, as the -3 below shows.
    EXPECT_EQ(raised_text<CExceptionHandler>(0x80004005, "Fatal error SD", "LdapHelper", 1030),
              "Fatal error SD, Code: 2147500037, File: LdapHelper, Line: 1030");
    EXPECT_EQ(raised_text<CExceptionHandler>(0x8007000E, "Ran out of memory", "f", -3),
              "Ran out of memory, Code: 2147942414, File: f, Line: -3");
    EXPECT_EQ(raised_text<std::exception>(32, "m.", "f", 1), "m., Code: 32, File: f, Line: 1");
}

TEST(LdapErrors, TheRaisedExceptionCarriesItsCode)
{
    // The client's time-out (-5): callers tell it by the code, not by the text.
    for (const uint32_t code : {uint32_t(-5), uint32_t(0x80004005), uint32_t(32)}) {
        try {
            g_ExceptionHandler.Raise(code, "m", "f", 1);
            FAIL();
        } catch (const CExceptionHandler& e) {
            EXPECT_EQ(e.code(), code);
        }
    }
    EXPECT_EQ(g_ExceptionHandler.code(), 0u);
}

TEST(LdapErrors, RaisedHandlerIsCatchableAsInterfaceAndLeavesGlobalEmpty)
{
    try {
        g_ExceptionHandler.Raise(1, "x", "f", 2);
        FAIL();
    } catch (const IExceptionHandler&) {
    }
    // The thrown object carries the text and the global one stays empty, so one error's text
    // cannot turn up in front of the next.
    EXPECT_STREQ(g_ExceptionHandler.what(), "");
}

TEST(LdapErrors, RaiseErrorGoesThroughTheGlobalPointerThenTheDefault)
{
    struct counting_handler : IExceptionHandler {
        int calls = 0;
        uint32_t code = 0;
        // This handler returns instead of throwing. raise_error must still not return to its
        // caller, so the default handler throws after it.
        void Raise(uint32_t c, const std::string&, const char*, int) override { ++calls, code = c; }
    } counting;
    IExceptionHandler* saved = g_pExceptionHandler;
    g_pExceptionHandler = &counting;
    EXPECT_THROW(raise_error(49, "bad", "f", 1), CExceptionHandler);
    // The pointer is put back before the checks, as counting is a local and must not stay
    // reachable from the global.
    g_pExceptionHandler = saved;
    EXPECT_EQ(counting.calls, 1);
    EXPECT_EQ(counting.code, 49u);
}

TEST(LdapErrors, FixedFormatExceptions)
{
    EXPECT_STREQ(size_limit_exception("Search.cpp", 9).what(), "Size Limit Exeeded! File: Search.cpp, Line: 9");
    const access_denied_exception original("a", 1);
    const access_denied_exception copy(original);
    EXPECT_STREQ(copy.what(), "Access denied! File: a, Line: 1");
}

TEST(LdapErrors, AppendsFormatLikeAStream)
{
    CExceptionHandler h;
    h << "a" << std::string("b") << int32_t(-7) << uint32_t(4000000000u);
    EXPECT_STREQ(h.what(), "ab-74000000000");
}

TEST(LdapTrace, WritesPrefixAndLineEndBelowTheLimitOnly)
{
    TraceCapture capture;
    const std::u16string below(2047, u'x');
    // A line of 2048 units is dropped whole rather than cut, so the output below holds the
    // 2047-unit line and the short one.
    const std::u16string at(2048, u'y');
    trace(u"%s", below);
    trace_error(u"%s", at);
    trace(u"n=%d %s", 5, std::u16string(u"\u00e9"));
    EXPECT_EQ(capture.text(), "[LdapHelper] " + std::string(2047, 'x') + "\r\n[LdapHelper] n=5 \xC3\xA9\r\n");
}

TEST(LdapTrace, LimitCountsUtf16UnitsOfTheExpansion)
{
    TraceCapture capture;
    // Characters outside the BMP take two UTF-16 units each: 1024 of them
    // reach the limit, 1023 stay below it.
    std::u16string text;
    for (int i = 0; i < 1024; ++i) text += u"\U0001F600";  // 2048 units
    trace(u"%s", text);
    EXPECT_EQ(capture.text(), "");
    // 2046 units are 1023 whole surrogate pairs; an odd length would split the last character.
    text.resize(2046);
    trace(u"%s", text);
    EXPECT_NE(capture.text(), "");
}

TEST(LdapTrace, FileIsPrivateAndNothingIsExpandedWhenUnset)
{
    {
        TraceCapture capture;
        // mkstemp has already made the file with private permissions. Removing it makes the
        // handler create the file itself, so the mode checked below is the handler's doing.
        std::filesystem::remove(capture.path());
        trace(u"one");
        struct stat st {};
        ASSERT_EQ(stat(capture.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    unsetenv("QUILLORY_LDAP_TRACE");
    CTraceHandler handler;
    bool expanded = false;
    // The text is passed as a callable, which the handler has no reason to run when there is no
    // target.
    handler.Trace(false, trace_text([&] {
        expanded = true;
        return std::u16string(u"x");
    }));
    EXPECT_FALSE(expanded);
}

TEST(LdapTrace, StderrTarget)
{
    setenv("QUILLORY_LDAP_TRACE", "stderr", 1);
    CTraceHandler handler;
    testing::internal::CaptureStderr();
    handler.Trace(false, u"to stderr %d", 1);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("QUILLORY_LDAP_TRACE");
    EXPECT_EQ(err, "[LdapHelper] to stderr 1\r\n");
}

TEST(LdapTrace, APlantedLinkIsNotFollowedAndSaidOnce)
{
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("ldap_trace_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string victim = (dir / "victim").string(), link = (dir / "trace.log").string();
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, link);
    setenv("QUILLORY_LDAP_TRACE", link.c_str(), 1);
    bcp::CStringConsole explanations;
    {
        // The redirect ends with this block, before the text is read. Two lines are traced, yet
        // the text compared below holds a single explanation.
        bcp::CExplainRedirect redirect(explanations);
        trace(u"one");
        trace(u"two");
    }
    unsetenv("QUILLORY_LDAP_TRACE");
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(explanations.Text(), "quillory: QUILLORY_LDAP_TRACE=" + link +
                                       ": it is a symbolic link; no LDAP trace is written\n");
    std::filesystem::remove_all(dir);
}

TEST(LdapTrace, TheVariableIsReadAndTheFileOpenedAtTheFirstLineOnly)
{
    TraceCapture capture;
    trace(u"first");
    // Neither a new target nor a removed file moves the trace elsewhere.
    setenv("QUILLORY_LDAP_TRACE", "stderr", 1);
    const std::string kept = capture.path() + ".kept";
    // The second hard link keeps the file readable after its path is removed. A handler that
    // reopened the path for the second line would create a new file there, and the kept one would
    // hold just the first line.
    ASSERT_EQ(::link(capture.path().c_str(), kept.c_str()), 0);
    std::filesystem::remove(capture.path());
    testing::internal::CaptureStderr();
    trace(u"second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[LdapHelper] first\r\n[LdapHelper] second\r\n");
    EXPECT_FALSE(std::filesystem::exists(capture.path()));
    std::filesystem::remove(kept);
}
