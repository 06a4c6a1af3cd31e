// The current account: the Kerberos default principal when the credential
// cache holds one, else the local account.

#include "ldap/CurrentUser.h"

#include <gtest/gtest.h>

#include <krb5.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ldap/Errors.h"
#include "support/Text.h"

using namespace LdapHelper;

namespace {

// Collects the layer's traces while a test runs.
class CaptureTraces : public ITraceHandler {
public:
    using ITraceHandler::Trace;
    // The old pointer is saved before the global is overwritten, and the destructor puts it back.
    // Captures must therefore end in the reverse order of their creation.
    CaptureTraces() : m_previous(g_pTraceHandler) { g_pTraceHandler = this; }
    ~CaptureTraces() { g_pTraceHandler = m_previous; }
    // Calling text() expands the line at once, so what is stored is finished text that can be
    // compared after the traced call has returned.
    void Trace(bool is_error, const trace_text& text) override { lines.emplace_back(is_error, torva::to_utf8(text())); }

    std::vector<std::pair<bool, std::string>> lines;

private:
    // Borrowed, not owned: it is kept just to be restored.
    ITraceHandler* m_previous;
};

// Points KRB5CCNAME at a cache for the test's duration; with a principal
// the cache is initialised with it (no KDC needed).
class ScopedCache {
public:
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned. Without a principal the constructor stops after setting the variable and leaves
    // the cache as it is.
    ScopedCache(const std::string& name, const char* principal)
    {
        const char* old = std::getenv("KRB5CCNAME");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("KRB5CCNAME", name.c_str(), 1);
        if (!principal) return;
        krb5_context ctx = nullptr;
        EXPECT_EQ(krb5_init_context(&ctx), 0);
        krb5_ccache cache = nullptr;
        krb5_principal p = nullptr;
        EXPECT_EQ(krb5_cc_resolve(ctx, name.c_str(), &cache), 0);
        EXPECT_EQ(krb5_parse_name(ctx, principal, &p), 0);
        EXPECT_EQ(krb5_cc_initialize(ctx, cache, p), 0);
        krb5_free_principal(ctx, p);
        // Closing releases the handle but does not destroy the cache. A MEMORY cache stays
        // available in this process under its name, which is how the code under test finds it; the
        // tests use different names so that they do not see each other's principals.
        krb5_cc_close(ctx, cache);
        krb5_free_context(ctx);
    }
    ~ScopedCache()
    {
        if (m_hadOld) setenv("KRB5CCNAME", m_old.c_str(), 1);
        else unsetenv("KRB5CCNAME");
    }

private:
    // Kept apart from the text because a variable set to an empty string is not the same as an
    // unset one.
    bool m_hadOld = false;
    std::string m_old;
};

std::string expected_local_name()
{
    char host[256] = {};
    // One byte is held back from the zeroed buffer, so the name is terminated even when it is cut
    // off.
    gethostname(host, sizeof host - 1);
    std::string shortName(host);
    // Without a dot, find returns npos and substr keeps the whole name.
    shortName = shortName.substr(0, shortName.find('.'));
    return shortName + "\\" + getpwuid(getuid())->pw_name;
}

} // namespace

TEST(CurrentUser, KerberosPrincipalGivesRealmAndUser)
{
    struct Case {
        const char* cache;
        const char* principal;
        const char* expected;
    };
    const std::string file = std::string(::testing::TempDir()) + "ldapcfg_ccache_" + std::to_string(getpid());
    // The realm moves to the front, before a backslash. Its dots are kept, unlike those of a local
    // host name, and a service principal keeps its slash and host part.
    const Case cases[] = {
        {"MEMORY:ldapcfg_user", "alice@TARNWICK", "TARNWICK\\alice"},
        {"MEMORY:ldapcfg_service", "svc/twclient.tarnwick@TARNWICK.TEST", "TARNWICK.TEST\\svc/twclient.tarnwick"},
    };
    for (const Case& c : cases) {
        ScopedCache cache(c.cache, c.principal);
        // The earlier content must be replaced, not added to.
        std::u16string name = u"before";
        EXPECT_EQ(GetCurUserName(name), 0u) << c.cache;
        EXPECT_EQ(torva::to_utf8(name), c.expected);
    }
    {
        ScopedCache cache("FILE:" + file, "bob@TARNWICK");
        std::u16string name;
        EXPECT_EQ(GetCurUserName(name), 0u);
        EXPECT_EQ(torva::to_utf8(name), "TARNWICK\\bob");
    }
    // The cache file outlives its handle and has to be deleted by hand.
    unlink(file.c_str());
}

TEST(CurrentUser, WithoutPrincipalTheLocalAccountIsUsed)
{
    const std::string missing = std::string(::testing::TempDir()) + "ldapcfg_no_such_ccache";
    unlink(missing.c_str());
    // A missing cache, and a memory cache that holds no principal.
    for (const std::string& name : {"FILE:" + missing, std::string("MEMORY:ldapcfg_never_initialised")}) {
        ScopedCache cache(name, nullptr);
        std::u16string result;
        EXPECT_EQ(GetCurUserName(result), 0u) << name;
        EXPECT_EQ(torva::to_utf8(result), expected_local_name());
        EXPECT_EQ(torva::to_utf8(result).find('.'), std::string::npos) << "the host name is cut at its first dot";
    }
}

TEST(CurrentUser, TracesTheCacheAndTheResultAsProgress)
{
    ScopedCache cache("MEMORY:ldapcfg_traced", "carol@TARNWICK");
    CaptureTraces traces;
    std::u16string name;
    ASSERT_EQ(GetCurUserName(name), 0u);
    // This stops the test on a wrong count, since the next lines index both entries.
    ASSERT_EQ(traces.lines.size(), 2u);
    EXPECT_EQ(traces.lines[0].second, "krb5_cc_get_principal::ok, Cache: ldapcfg_traced");
    EXPECT_EQ(traces.lines[1].second, "GetCurUserName: TARNWICK\\carol");
    for (const auto& line : traces.lines) EXPECT_FALSE(line.first) << line.second;
}

TEST(CurrentUser, AccountWithoutNameReturnsNoneMappedAndEmptyName)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user id without a passwd entry";
    // Counts upwards until an id has no passwd entry, in case the first one is taken.
    uid_t unnamed = 54321;
    while (getpwuid(unnamed)) ++unnamed;
    // In a child, so that the test process keeps its own identity.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An empty memory cache yields no principal, which forces the lookup of the local account.
        // Nothing needs restoring, as the child exits.
        setenv("KRB5CCNAME", "MEMORY:ldapcfg_empty", 1);
        if (setuid(unnamed) != 0) _exit(10);
        std::u16string name = u"before";
        const uint32_t rc = GetCurUserName(name);
        // _exit skips the exit handlers and buffered output copied from the parent. The codes tell
        // the steps apart: 10 for a failed setuid, 11 for a wrong result.
        _exit(rc == ERROR_NONE_MAPPED && name.empty() ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
