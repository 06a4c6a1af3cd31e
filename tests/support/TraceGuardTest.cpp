#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/Environment.h"
#include "common/RecordingTrace.h"
#include "common/TempDir.h"
#include "support/Guard.h"
#include "support/Trace.h"

using namespace torva;

namespace {
using testcommon::CRecordingTrace;

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(Trace, ScopeWritesBeginAndEndAlsoWhenLeftByAnException)
{
    SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
    try {
        // This makes a second handle from the raw pointer. It works because the count lives in the
        // object, so both handles share it.
        CTraceScope scope(SmartPtr<ITraceService>(trace.get()), u"[bcp::CLdsStorage::Flush] ");
        // Unwinding destroys the scope, and its destructor writes the End record before the
        // handler runs.
        throw std::runtime_error("x");
    } catch (const std::exception&) {
    }
    {
        CTraceScope scope(SmartPtr<ITraceService>(trace.get()), u"[x] ", u"type = %s", u"computer");
    }
    ASSERT_EQ(trace->records.size(), 4u);
    // Without a message the Begin record ends in a blank and a line break; with one, as in the
    // third record, the formatted text follows and no break is added.
    EXPECT_EQ(trace->records[0].second, u"[bcp::CLdsStorage::Flush] Begin \n");
    EXPECT_EQ(trace->records[1].second, u"[bcp::CLdsStorage::Flush] End\n");
    EXPECT_EQ(trace->records[2].second, u"[x] Begin type = computer");
    EXPECT_EQ(trace->records[3].second, u"[x] End\n");
    CTraceScope empty(SmartPtr<ITraceService>(), u"[y] ");  // an empty handle writes nothing
}

TEST(Trace, DisabledServiceFormatsNothing)
{
    SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
    // The object asks the service at each write, so the flag can be turned on later and the same
    // object starts to record.
    trace->enabled = false;
    CTraceObject object{SmartPtr<ITraceService>(trace.get())};
    object.WriteTrace(u"%s", u"a");
    object.WriteTrace(TRC_WARNING, u"%s", u"b");
    EXPECT_TRUE(trace->records.empty());
    trace->enabled = true;
    object.WriteTrace(TRC_WARNING, u"w %d", 3);
    // The narrow prefix and the exception's text are joined and widened into one record.
    object.WriteTraceEx("[p] ", std::runtime_error("boom"));
    ASSERT_EQ(trace->records.size(), 2u);
    EXPECT_EQ(trace->records[0], std::make_pair(TRC_WARNING, std::u16string(u"w 3")));
    EXPECT_EQ(trace->records[1].second, u"[p] boom");
}

TEST(Trace, ServiceWritesToTheFileNamedInTheEnvironment)
{
    const testcommon::CTempDir dir("trace");
    const std::string path = dir.Path("trace.log");
    {
        const testcommon::CEnvVar env("QUILLORY_TRACE", path);
        SmartPtr<ITraceService> trace(new CTwTraceService(u"TwQuillory"));
        trace->TraceW(TRC_WARNING, u"hello %s", u"\u00e9");
        trace->TraceA(TRC_ERROR, "[wmain] Exception: %s", "bad");
    }
    const std::string text = read_file(path);
    EXPECT_NE(text.find("TwQuillory [1] hello \xC3\xA9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TwQuillory [2] [wmain] Exception: bad\n"), std::string::npos) << text;

    const testcommon::CEnvVar unset("QUILLORY_TRACE", std::nullopt);
    SmartPtr<ITraceService> off(new CTwTraceService(u"TwQuillory"));
    EXPECT_FALSE(off->IsEnabled());
}

TEST(Guard, ThrowsTheKindsTheEntryPointTellsApart)
{
    try {
        Guard::ThrowArgumentException(u"/x/y", u"Incorrect path for backup file: /x/y",
                                      GUARD_SOURCE("ComStorage", "CComStorage::InitializeBackup"));
        // Reached only if nothing was thrown; without it a guard that returned would pass
        // unnoticed.
        FAIL();
    } catch (const CArgumentException& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("/x/y: Incorrect path for backup file: /x/y"), std::string::npos) << what;
        EXPECT_NE(what.find("CComStorage::InitializeBackup"), std::string::npos) << what;
        EXPECT_NE(what.find("ComStorage:"), std::string::npos) << what;
    }
    // EXPECT_THROW matches the way a catch clause does, so this also holds for a type derived from
    // CArgumentException. A handler for argument errors therefore covers the out-of-range kind.
    EXPECT_THROW(Guard::ThrowArgumentOutOfRangeException(u"Count of domainDNS", u"Must be 1", GUARD_SOURCE("f", "g")),
                 CArgumentException);
    EXPECT_THROW(Guard::ThrowAbortOperationException(u"SetSchemaVersion", u"LDS: Different scheme version",
                                                     GUARD_SOURCE("f", "g")),
                 CInvalidOperationException);
    EXPECT_THROW(Guard::ThrowIndexOutOfRangeException(u"Current unit", u"", GUARD_SOURCE("f", "g")),
                 CIndexOutOfRangeException);
    try {
        Guard::ThrowSystemException(0x80030050u, GUARD_SOURCE("ComStorage", "CComStorage::InitializeBackup"));
        FAIL();
    } catch (const ESystemException& e) {
        // The code stays available as a number, besides its hex form and the system's description
        // in the text.
        EXPECT_EQ(e.code(), 0x80030050u);
        EXPECT_NE(std::string(e.what()).find("0x80030050: The file already exists."), std::string::npos) << e.what();
    }
}

TEST(SmartPtr, CountsReferencesAndReleasesOnce)
{
    // Counts its destructions in a variable of the test, which outlives the objects.
    struct Probe : SmartPtrObj {
        explicit Probe(int& d) : deleted(d) {}
        ~Probe() override { ++deleted; }
        int& deleted;
    };
    int deleted = 0;
    {
        SmartPtr<Probe> a(new Probe(deleted));
        SmartPtr<Probe> b = a;
        EXPECT_EQ(a->RefCount(), 2u);
        b.Release();
        b.Release();  // a second release of an empty handle does nothing
        EXPECT_EQ(a->RefCount(), 1u);
        // The count belongs to one object's handles and is not copied. The copy lives on the stack
        // and has no handle, so it starts at 0; giving it one would end in deleting a stack
        // object.
        Probe copy(*a);
        EXPECT_EQ(copy.RefCount(), 0u);
        EXPECT_NE(a->toString().find("Probe {0x"), std::string::npos) << a->toString();
    }
    EXPECT_EQ(deleted, 2);  // the heap object and the stack copy
}
