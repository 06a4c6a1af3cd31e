// The backup file container: records, unit streams, states and errors, and
// the backup file that appears only once completed.
#include "storage/ComStorage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "FileStorageFixture.h"
#include "cfb/internal/Format.h"
#include "common/TempDir.h"
#include "support/ComError.h"
#include "support/Console.h"
#include "support/Guard.h"
#include "support/Text.h"

using bcp::CComStorage;
using bcp::IBackupStorage;

namespace {

// Google Test builds a fresh fixture, and so a fresh temporary folder, for each test. SetUp only
// forms the path and creates no file, so a test starts with no backup there. m_file and m_path
// name the same file, one for the standard library and one as the UTF-16 text the container takes.
class ComStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = m_dir.Root() / "backup.cfb";
        m_path = torva::from_utf8(m_file.string());
    }

    // Each call gives a separate container on the same file. The tests end a container's scope or
    // call Release before another opens the file, because an open file refuses a second opener. An
    // empty path means the fixture's own.
    SmartPtr<IBackupStorage> Make(bool rewrite = false, std::u16string path = {})
    {
        return SmartPtr<IBackupStorage>(new CComStorage(path.empty() ? m_path : path, rewrite));
    }
    // Compared as a whole list, so that a leftover working file beside the backup fails a test
    // too.
    std::vector<std::string> FolderEntries() const { return m_dir.Entries(); }
    // Binary mode keeps line-end bytes untranslated, as the before and after comparisons need. A
    // file that cannot be opened gives an empty string.
    std::string FileBytes() const
    {
        std::ifstream in(m_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The raw bytes of one stream, through the compound-file library.
    std::string RawStream(const std::u16string& storage, const std::u16string& name) const
    {
        // An empty storage name reads from the root, where the records lie; otherwise the stream
        // is looked up one level down, where the units lie.
        cfb::Storage root, sub;
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(cfb::OpenCompoundFile(m_file.string(), root), cfb::S_OK);
        cfb::Storage where = root;
        if (!storage.empty()) {
            EXPECT_EQ(root.OpenStorage(storage, sub), cfb::S_OK);
            where = sub;
        }
        cfb::Stream s;
        EXPECT_EQ(where.OpenStream(name, s), cfb::S_OK);
        std::uint64_t size = 0;
        s.Size(size);
        std::string bytes(size, '\0');
        std::uint32_t n = 0;
        s.Read(bytes.data(), std::uint32_t(size), &n);
        return bytes;
    }

    testcommon::CTempDir m_dir{"storage"};
    std::filesystem::path m_file;
    std::u16string m_path;
};

// Runs f and gives back the text of the E it throws. An exception of another type passes through
// and fails the test in Google Test itself. When nothing is thrown, the failure is recorded and
// the empty result makes later text searches fail as well.
template <class E, class F>
std::string Thrown(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// Like Thrown, but for the numeric code of a system error. The 0 returned when nothing is thrown
// equals none of the codes the tests expect.
template <class F>
std::uint32_t SystemCode(F&& f)
{
    try {
        f();
    } catch (const torva::ESystemException& e) {
        return e.code();
    }
    ADD_FAILURE() << "no system error";
    return 0;
}

// Takes a copy to sort. Both sides of a comparison go through it where a storage holds several
// units, so that the tests do not depend on the order in which they are listed.
std::vector<std::u16string> Sorted(std::vector<std::u16string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST_F(ComStorageTest, BackupThenRestoreReturnsEveryRecordAndUnit)
{
    // As UTF-16 these take 2048 and 2050 bytes. They lie in different storages, so a unit that
    // came back cut or padded would show in its own comparison.
    const std::u16string text1024(1024, u'a'), text1025(1025, u'b');
    // The emoji is a surrogate pair, two code units, so special.size() counts it twice. The line
    // ends, the tab and the ready-made &amp; must come back without any conversion or escaping.
    const std::u16string special = u"<Unit>\U0001F600 \u00e9\r\n\t&amp;</Unit>";
    {
        auto s = Make();
        s->WriteBackupInfo(u"SchemeVersion", u"<Version><Major>7</Major></Version>");
        s->WriteBackupInfo(u"Date", u"2026-12-18T12:00:00.000Z");
        // An empty record must still make a stream: read back it gives an empty text, while a
        // record that is not there gives the failure text.
        s->WriteBackupInfo(u"DomainInfo", u"");
        s->BackupUnit(text1024, u"computer", u"{one}");
        s->BackupUnit(text1025, u"policy", u"{two}");
        s->BackupUnit(special, u"computer", u"{three}");
        s->Complete();
    }
    // Stored as UTF-16LE code units, nothing else.
    std::string raw = RawStream(u"computer", u"{three}");
    // Fatal, because the loop below indexes raw up to twice the length of special.
    ASSERT_EQ(raw.size(), special.size() * 2);
    // Joins two bytes, low one first: U+00E9 is stored as E9 00 and gives 0xE9 | 0x00 << 8. The
    // cast to uint8_t keeps a negative char from spreading its sign into the high byte.
    for (std::size_t i = 0; i < special.size(); ++i)
        EXPECT_EQ(std::uint16_t(std::uint8_t(raw[2 * i]) | std::uint8_t(raw[2 * i + 1]) << 8), special[i]);
    EXPECT_EQ(RawStream(u"", u"DomainInfo").size(), 0u);

    auto s = Make();
    EXPECT_EQ(s->ReadBackupInfo(u"SchemeVersion"), u"<Version><Major>7</Major></Version>");
    EXPECT_EQ(s->ReadBackupInfo(u"Date"), u"2026-12-18T12:00:00.000Z");
    EXPECT_EQ(s->ReadBackupInfo(u"DomainInfo"), u"");
    // A missing record is answered with this fixed text and no exception, a missing unit with an
    // empty text. A missing storage is an error, as a later test shows.
    EXPECT_EQ(s->ReadBackupInfo(u"Missing"), u"ReadBackupInfo failed!");
    EXPECT_EQ(s->ReadBackupInfo(u"AdditionalInfo"), u"ReadBackupInfo failed!"); // never written by a backup
    EXPECT_EQ(Sorted(s->RestoreUnits(u"computer")), Sorted({text1024, special}));
    EXPECT_EQ(s->RestoreUnits(u"policy"), std::vector<std::u16string>{text1025});
    EXPECT_EQ(s->RestoreUnit(u"computer", u"{three}"), special);
    EXPECT_EQ(s->RestoreUnit(u"computer", u"{THREE}"), u""); // exact match only
    EXPECT_EQ(s->RestoreUnit(u"computer", u"{none}"), u"");
}

// The first read or write decides whether a container restores or backs up, and calls of the other
// kind then throw and name both the refused step and the one in progress.
TEST_F(ComStorageTest, ReadsAndWritesDoNotMix)
{
    auto w = Make();
    w->WriteBackupInfo(u"Date", u"d");
    std::string what = Thrown<torva::CInvalidOperationException>([&] { w->ReadBackupInfo(u"Date"); });
    EXPECT_NE(what.find("Restore Initialization"), std::string::npos) << what;
    EXPECT_NE(what.find("Backup in progress"), std::string::npos) << what;
    EXPECT_NE(what.find("CComStorage::InitRestoreIfNeeded"), std::string::npos) << what;
    // The text is not looked at here; Thrown itself records a failure if the call goes through.
    Thrown<torva::CInvalidOperationException>([&] { w->RestoreUnits(u"x"); });
    // The refused reads must not have harmed the backup under way: it still completes, and its
    // record reads back below.
    w->Complete();
    w.Release();

    auto r = Make();
    EXPECT_EQ(r->ReadBackupInfo(u"Date"), u"d");
    // Lambdas each have their own type, so they are wrapped in std::function to share one list.
    for (auto write : {std::function<void()>([&] { r->WriteBackupInfo(u"Date", u"x"); }),
                       std::function<void()>([&] { r->BackupUnit(u"x", u"s", u"x"); }),
                       std::function<void()>([&] { r->FinishBackup(); })}) {
        what = Thrown<torva::CInvalidOperationException>(write);
        EXPECT_NE(what.find("Backup Initialization"), std::string::npos) << what;
        EXPECT_NE(what.find("Restore in progress"), std::string::npos) << what;
    }
    r->Complete(); // nothing to complete in a restore
    EXPECT_EQ(r->ReadBackupInfo(u"Date"), u"d");
}

TEST_F(ComStorageTest, OpeningAndCreatingFailures)
{
    // The folder is still empty, so there is no file to restore from.
    std::string what = Thrown<torva::CInvalidOperationException>([&] { Make()->ReadBackupInfo(u"Date"); });
    EXPECT_NE(what.find("Backup file restore"), std::string::npos) << what;
    EXPECT_NE(what.find(torva::to_utf8(u"Failed to open fail \u00AB" + m_path + u"\u00BB")), std::string::npos) << what;

    // The folder "no" does not exist, so the file can be created neither with rewrite nor without
    // it.
    const std::u16string nowhere = torva::from_utf8(m_dir.Path("no/b.cfb"));
    for (bool rewrite : {false, true}) {
        what = Thrown<torva::CArgumentException>([&] { Make(rewrite, nowhere)->WriteBackupInfo(u"Date", u"d"); });
        EXPECT_NE(what.find(torva::to_utf8(u"Incorrect path for backup file: " + nowhere)), std::string::npos) << what;
    }

    {
        // This container stays alive to the end of the block: Complete puts the backup in place
        // but does not let go of the file.
        auto s = Make();
        s->WriteBackupInfo(u"Date", u"old");
        s->Complete();
        // A second opener of the open file is refused.
        what = Thrown<torva::CInvalidOperationException>([&] { Make()->ReadBackupInfo(u"Date"); });
        EXPECT_NE(what.find("Failed to open fail"), std::string::npos);
    }
    // Without rewrite an existing file is refused at once; the refusal can be retried.
    auto s = Make();
    EXPECT_EQ(SystemCode([&] { s->WriteBackupInfo(u"Date", u"new"); }), 0x80030050u);
    // The same code again shows that the failed start left the container unstarted, and not half
    // way into a backup.
    EXPECT_EQ(SystemCode([&] { s->BackupUnit(u"u", u"computer", u"x"); }), 0x80030050u);
    s.Release();
    // The two refused writes left the earlier backup untouched.
    EXPECT_EQ(Make()->ReadBackupInfo(u"Date"), u"old");

    // A stream name the file cannot hold: the creation's own code, not the
    // empty handle's, for a unit and for a record alike.
    auto t = Make(true);
    // A compound file keeps a name in 64 bytes, 31 UTF-16 units and a terminator, so 32 units are
    // one too many.
    EXPECT_EQ(SystemCode([&] { t->BackupUnit(u"u", u"computer", std::u16string(32, u'x')); }), 0x800300FCu);
    EXPECT_EQ(SystemCode([&] { t->WriteBackupInfo(std::u16string(32, u'x'), u"d"); }), 0x800300FCu);
}

TEST_F(ComStorageTest, BackupFileAppearsOnlyWhenCompleted)
{
    // Released without Complete: nothing is left.
    {
        auto s = Make();
        s->WriteBackupInfo(u"Date", u"d");
        s->BackupUnit(u"unit", u"computer", u"{1}");
        // The record and the unit are already written at this point, yet nothing may show under
        // the final name.
        EXPECT_FALSE(std::filesystem::exists(m_file));
    }
    EXPECT_TRUE(FolderEntries().empty());

    {
        auto s = Make();
        s->WriteBackupInfo(u"Date", u"first");
        s->BackupUnit(u"unit", u"computer", u"{1}");
        s->Complete();
        EXPECT_TRUE(std::filesystem::exists(m_file));
    }
    const std::string first = FileBytes();

    // A failed backup with rewrite leaves the previous backup as it was.
    {
        // Rewrite permits the replacement, but without Complete it must not take place.
        auto s = Make(true);
        s->WriteBackupInfo(u"Date", u"second");
    }
    EXPECT_EQ(FileBytes(), first);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"backup.cfb"});

    // A completed backup with rewrite replaces it entirely.
    {
        auto s = Make(true);
        s->WriteBackupInfo(u"Date", u"third");
        s->Complete();
    }
    auto r = Make();
    EXPECT_EQ(r->ReadBackupInfo(u"Date"), u"third");
    // The unit storage of the first backup is gone, which shows that the new file replaced the old
    // one and was not merged into it.
    EXPECT_EQ(SystemCode([&] { r->RestoreUnits(u"computer"); }), 0x80030002u);
}

TEST_F(ComStorageTest, FinishBackupWritesTheStorageNamesAndCloses)
{
    auto s = Make();
    s->BackupUnit(u"1", u"A", u"u1");
    s->BackupUnit(u"2", u"B", u"u2");
    // The second unit for A goes into the storage already there, so the list read below names A
    // once: "A;B".
    s->BackupUnit(u"3", u"A", u"u3");
    s->FinishBackup();
    // Back to unstarted: the same container can now read the file.
    EXPECT_EQ(s->ReadBackupInfo(u"AdditionalInfo"), u"A;B");
    EXPECT_EQ(Sorted(s->RestoreUnits(u"A")), Sorted({u"1", u"3"}));
    EXPECT_EQ(s->RestoreUnits(u"B"), std::vector<std::u16string>{u"2"});
    s.Release();

    // From unstarted it makes a file with an empty name list.
    std::filesystem::remove(m_file);
    auto e = Make();
    e->FinishBackup();
    // An empty text, not the failure text, proves that the record was written. The file opens
    // although e is still alive, because FinishBackup closes it, unlike Complete.
    EXPECT_EQ(Make()->ReadBackupInfo(u"AdditionalInfo"), u"");

    // A file that appeared meanwhile is not replaced, and that is an error.
    std::filesystem::remove(m_file);
    auto late = Make();
    // The backup starts while the path is free, so the clash can only be found when the finished
    // file is put in place.
    late->BackupUnit(u"1", u"A", u"u1");
    std::ofstream(m_file) << "someone else's";
    EXPECT_EQ(SystemCode([&] { late->FinishBackup(); }), 0x80030050u);
    late.Release();
    EXPECT_EQ(FileBytes(), "someone else's");
    // The container's own working file must be gone after Release, leaving just the other file.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"backup.cfb"});
}

TEST_F(ComStorageTest, RestoreUnitsSkipsNestedStoragesAndMissingStoragesFail)
{
    {
        // Built with the library directly, since the container offers no way to make nested
        // storages or odd lengths. The handles close with the block, before the container opens
        // the file.
        cfb::Storage root, unit, nested;
        ASSERT_EQ(cfb::CreateCompoundFile(m_file.string(), cfb::CreateMode::FailIfThere, root), cfb::S_OK);
        ASSERT_EQ(root.CreateStorage(u"computer", unit), cfb::S_OK);
        ASSERT_EQ(unit.CreateStorage(u"nested", nested), cfb::S_OK);
        cfb::Stream st;
        ASSERT_EQ(unit.CreateStream(u"u", st), cfb::S_OK);
        // The length is given because the text contains zero bytes: 78 00 79 00 is "xy" in
        // UTF-16LE.
        ASSERT_EQ(st.Write("x\0y\0", 4, nullptr), cfb::S_OK);
        st.Release();
        ASSERT_EQ(root.CreateStream(u"odd", st), cfb::S_OK); // an odd byte count: the last byte is dropped
        ASSERT_EQ(st.Write("a\0b", 3, nullptr), cfb::S_OK);
    }
    auto s = Make();
    EXPECT_EQ(s->RestoreUnits(u"computer"), std::vector<std::u16string>{u"xy"});
    EXPECT_EQ(s->ReadBackupInfo(u"odd"), u"a");
    EXPECT_EQ(SystemCode([&] { s->RestoreUnits(u"policy"); }), 0x80030002u);
    // "odd" exists, but as a stream; asking for it as a storage fails just like a missing name.
    EXPECT_EQ(SystemCode([&] { s->RestoreUnits(u"odd"); }), 0x80030002u);

    // RestoreUnit prints a line besides throwing. The code is kept in a variable so that the
    // capture ends before anything is compared.
    testing::internal::CaptureStdout();
    std::uint32_t code = SystemCode([&] { s->RestoreUnit(u"policy", u"u"); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "=== Failed open storage");
    EXPECT_EQ(code, 0x80030002u);
}

// A damaged file fails as before, and the trace says what the library
// found and where.
TEST_F(ComStorageTest, DamageIsTracedWithWhatAndWhere)
{
    namespace ef = cfb::internal::EntryField;
    namespace hf = cfb::internal::HeaderField;
    {
        auto w = Make();
        w->BackupUnit(u"good", u"computer", u"good-unit");
        w->BackupUnit(u"bad", u"computer", u"damaged-unit");
        w->Complete();
    }
    const std::string good = FileBytes();
    // The entry of the unit stream whose chain is broken.
    const std::u16string name = u"damaged-unit";
    // The directory entry starts with the name in UTF-16, so the place where these bytes are found
    // is also the entry's start, to which field offsets are added. The units' contents do not
    // contain the name.
    const std::string key(reinterpret_cast<const char*>(name.data()), 2 * name.size());
    const std::size_t entry = good.find(key);
    ASSERT_NE(entry, std::string::npos);
    // Patches a copy of the sound file each time, so the second damage does not come on top of the
    // first.
    const auto write = [&](std::size_t at, std::uint32_t v) {
        std::string bytes = good;
        cfb::internal::put32(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, v);
        std::ofstream(m_file, std::ios::binary | std::ios::trunc) << bytes;
    };
    // Makes one line per record, category first, which is why the patterns below begin with "1 "
    // and end with a line end.
    const auto records = [](const filetest::CRecordingTrace& t) {
        std::string all;
        for (const auto& [category, text] : t.records) all += std::to_string(category) + " " + torva::to_utf8(text) + "\n";
        return all;
    };

    write(entry + ef::kStartSector, 99999);
    SmartPtr<filetest::CRecordingTrace> trace(new filetest::CRecordingTrace);
    SmartPtr<IBackupStorage> s(new CComStorage(m_path, false, SmartPtr<torva::ITraceService>(trace)));
    EXPECT_EQ(s->RestoreUnits(u"computer"), std::vector<std::u16string>{u"good"}); // the damaged one is skipped
    // std::regex, not ContainsRegex: Google Test's own expressions on Windows know no [0-9].
    const auto contains = [](const std::string& text, const char* pattern) {
        return std::regex_search(text, std::regex(pattern)) ? ::testing::AssertionSuccess()
                                                            : ::testing::AssertionFailure() << text;
    };
    EXPECT_TRUE(contains(records(*trace), "1 \\[bcp::CComStorage::RestoreUncheckedUnits\\] damaged file: "
                                          "directory entry [0-9]+: stream in the mini stream: chain from "
                                          "99999, link 0: sector 99999 out of range\n"));
    // Lets go of the file before it is written anew.
    s = nullptr;

    // Here the header is damaged, so the file does not open at all, whereas a broken unit chain
    // costs only that unit.
    write(hf::kNumFatSectors, 0);
    trace = SmartPtr<filetest::CRecordingTrace>(new filetest::CRecordingTrace);
    // As in the tool, the storage's trace is also the one of the explanations.
    bcp::SetExplainTrace(SmartPtr<torva::ITraceService>(trace));
    bcp::CStringConsole explanations;
    std::string cause;
    {
        // Catches whatever the storage would tell the user by itself; the check at the end expects
        // nothing.
        bcp::CExplainRedirect redirect(explanations);
        s = SmartPtr<IBackupStorage>(new CComStorage(m_path, false, SmartPtr<torva::ITraceService>(trace)));
        // Written out instead of using Thrown, because Cause is needed as well as what.
        try {
            s->RestoreUnits(u"computer");
            ADD_FAILURE() << "a damaged header opens";
        } catch (const torva::CInvalidOperationException& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("Failed to open fail"));
            cause = e.Cause();
        }
    }
    // The setting is global and would otherwise outlast this test.
    bcp::SetExplainTrace(nullptr);
    const std::string all = records(*trace);
    EXPECT_TRUE(contains(all, "1 \\[bcp::CComStorage::InitializeRestore\\] damaged file: "
                              "header: FAT sector count 0, the file has [0-9]+ sectors\n"));
    // The user's explanation travels in the exception; the storage itself says nothing.
    const std::string why =
        "cannot open backup file \u00AB" + m_file.string() + "\u00BB: damaged: header: FAT sector count 0";
    EXPECT_THAT(cause, testing::StartsWith(why));
    EXPECT_EQ(explanations.Text(), "");
    EXPECT_EQ(all.find(why), std::string::npos) << all;
}

// The wrapper keeps the open storages as a stack, root included, and works in the topmost one.
// Failures come back as results and are not thrown.
TEST(StructuredStorage, StackOfOpenStorages)
{
    auto ok = [](const cfb::Result& r) { return cfb::Succeeded(r); };
    ServiceUtils::CStructuredStorage s;
    // Before a file is open there is no storage to work in: the calls fail, the stream handle
    // stays empty and the depth stays 0.
    EXPECT_EQ(std::uint32_t(s.CreateSubStorage(u"x").code()), 0x80004003u);
    cfb::Stream stream;
    EXPECT_EQ(std::uint32_t(s.CreateStream(u"x", stream).code()), 0x80004003u);
    EXPECT_FALSE(stream);
    EXPECT_EQ(s.Depth(), 0u);

    testcommon::CTempDir dir("storage");
    std::u16string path = torva::from_utf8(dir.Path("s.cfb"));
    ASSERT_TRUE(ok(s.Create(path, 0x12)));
    EXPECT_EQ(s.Path(), path);
    ASSERT_TRUE(ok(s.CreateSubStorage(u"a")));
    ASSERT_TRUE(ok(s.CreateSubStorage(u"b")));
    // The root, a and b. The stream made next therefore lies in a/b, and the same way down finds
    // it after reopening.
    EXPECT_EQ(s.Depth(), 3u);
    EXPECT_TRUE(ok(s.CreateStream(u"leaf", stream)));
    stream.Release();
    s.PopToRoot();
    EXPECT_EQ(s.Depth(), 1u);
    // Closes, then finds the file there; the answer carries what failed.
    const cfb::Result again = s.Create(path, 0x12);
    EXPECT_EQ(std::uint32_t(again.code()), 0x80030050u);
    // At least one of the two, a reason or a system error number, must be filled in.
    EXPECT_FALSE(again.file().reason.empty() && again.file().osError == 0);
    EXPECT_EQ(s.Depth(), 0u);
    // The refused Create must not have emptied the file: a, b and leaf are all still found.
    ASSERT_TRUE(ok(s.Open(path)));
    ASSERT_TRUE(ok(s.OpenSubStorage(u"a")));
    ASSERT_TRUE(ok(s.OpenSubStorage(u"b")));
    EXPECT_TRUE(ok(s.OpenStream(u"leaf", stream)));
    stream.Release();
    EXPECT_EQ(std::uint32_t(s.OpenStream(u"none", stream).code()), 0x80030002u);
    s.Close();
    EXPECT_EQ(s.Depth(), 0u);
    EXPECT_TRUE(s.Path().empty());
}

TEST_F(ComStorageTest, ASystemFailureNamesTheLineItWasRaisedAt)
{
    {
        auto s = Make();
        s->WriteBackupInfo(u"Date", u"old");
        s->Complete();
    }
    const std::string what = Thrown<torva::ESystemException>([&] { Make()->WriteBackupInfo(u"Date", u"new"); });
    const size_t at = what.find(", ComStorage:");
    ASSERT_NE(at, std::string::npos) << what;
    // The marker ", ComStorage:" is 13 characters long, so the number starts right behind it, and
    // atoi stops at the first character that is not a digit.
    const int line = std::atoi(what.c_str() + at + 13);
    // That line of the source is the raise itself, not a helper's body.
    std::ifstream source(QUILLORY_SOURCE_DIR "/src/storage/ComStorage.cpp");
    std::string text;
    // After as many reads as the line number says, text holds that line, counted from 1. If the
    // source cannot be opened, text stays empty and the check fails.
    for (int i = 0; i < line && std::getline(source, text); ++i) {
    }
    EXPECT_NE(text.find("ThrowSystem(code, \"CComStorage::InitializeBackup\""), std::string::npos)
        << "line " << line << ": " << text;
}
