// A file written by CFileStorage, read by programs that share no code with
// it: python3-olefile with expat, libgsf's gsf, and 7-Zip.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "FileStorageFixture.h"
#include "model/BackupHelper.h"
#include "storage/ComStorage.h"
#include "common/Utf16Le.h"
#include "support/Strings.h"

using namespace filetest;
using bcp::attr_value;
using bcp::CUnit;

namespace {

// Each test writes a fresh backup holding the units of Units(), runs an outside program on it
// through RunCommand, and checks the exit code and the captured output. The texts in kPlainTexts
// and kControlText serve both as input and as expected result. A unit's index fixes its SID
// through KeySid, which is how a value read back is matched to the text it came from. Expected
// stream counts derive from the size of kPlainTexts plus the one control-character unit, so a new
// plain text needs no other change.
struct TRun {
    int rc = -1;
    std::string out;
};

// The output is read to its end before the process is reaped. rc stays -1 if the pipe cannot be
// opened or the process did not exit normally, so a check against 0 fails in those cases too.
TRun RunCommand(const std::string& command)
{
    TRun r;
    // Merging stderr lets a failed assertion print the program's own error, but a warning also
    // lands in the text the tests parse.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Takes two digits per byte, so "4100" becomes 0x41 0x00, the letter A in UTF-16LE. An odd last
// digit is dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A separator at the very end adds no empty part: "V", path, node and an empty last field come
// back as three parts, not four.
std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, sep)) parts.push_back(part);
    return parts;
}

// Location strings with the characters XML must escape, and no control
// character, so that any XML 1.0 reader takes them.
const std::vector<std::u16string> kPlainTexts = {
    u"<&>\"'", u"\r\nCRLF\r\n", u"   ", u" lead and trail ", u"\tTab", u"\U0001F600 non-BMP", u"",
};
// Kept apart from kPlainTexts because XML 1.0 forbids U+0007 even as a character reference.
const std::u16string kControlText = u"bell\x07";

std::u16string KeySid(size_t i) { return u"S-1-5-21-9-9-9-" + torva::itow(static_cast<int64_t>(2000 + i)); }

std::vector<CUnit> Units()
{
    std::vector<CUnit> units;
    auto add = [&](const std::u16string& text) {
        CUnit unit(u"computer");
        // units.size() is read before the push, so it is the index of the unit being built: the
        // first gets ...-2000, the next ...-2001.
        unit.m_attributes.insert({u"velmoraTWObjectSid", attr_value(bcp::StringToSid(KeySid(units.size())))});
        unit.m_attributes.insert({u"velmoraTWComputerRegWSLocation", attr_value(text.c_str())});
        // The second value shows that an empty first value keeps its place in the list.
        unit.m_attributes.insert({u"velmoraTwProductLicense", attr_value(std::vector<std::u16string>{text, u"second"})});
        units.push_back(unit);
    };
    for (const auto& t : kPlainTexts) add(t);
    // Added last, so its index is kPlainTexts.size(): with seven plain texts its SID ends in 2007.
    add(kControlText);
    return units;
}

} // namespace

class IndependentReaders : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        m_file = Path("readers.bak").string();
        // The time is in milliseconds since 1970; its last three digits, 123, are the fraction
        // expected in the Date stream.
        WriteBackup(torva::from_utf8(m_file), Units(), torva::_time_t(1797598435123));
    }
    std::string m_file;
};

TEST_F(IndependentReaders, OlefileAndExpatReadTheStreamsAndValues)
{
    const TRun run = RunCommand("/usr/bin/python3 " + Quote(QUILLORY_SOURCE_DIR "/tests/common/olefile_dump.py") +
                                " --values " + Quote(m_file));
    ASSERT_EQ(run.rc, 0) << run.out;

    std::map<std::string, std::u16string> streams;                  // path -> text
    std::map<std::string, std::map<std::string, std::u16string>> values;  // path -> node -> text
    std::set<std::string> refused;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto f = Split(line, '\t');
        if (f[0] == "S" || f[0] == "TREES OK") continue;  // a storage; the sibling trees
        // Guards the f[2] reads below and stops at stray output. An F line for an empty stream
        // would split into two parts and fail here.
        ASSERT_GE(f.size(), 3u) << line;
        // F carries a stream's bytes and V one node's value, both in hex. A V line of three parts
        // is an empty value, and E names a stream the parser refused.
        if (f[0] == "F") streams[f[1]] = testcommon::FromUtf16LeBytes(FromHex(f[2]));
        else if (f[0] == "V" && f.size() == 4) values[f[1]][f[2]] = testcommon::FromUtf16LeBytes(FromHex(f[3]));
        else if (f[0] == "V") values[f[1]][f[2]] = u"";
        else if (f[0] == "E") refused.insert(f[1]);
    }

    // Header streams: exactly the texts, UTF-16LE without BOM or terminator.
    EXPECT_EQ(streams.at("SchemeVersion"), u"<Version><Major>7</Major><Minor>17</Minor></Version>");
    EXPECT_EQ(streams.at("Date"), u"2026-12-18T12:53:55.123Z");
    EXPECT_EQ(values.at("DomainInfo").at("name"), SampleDomain().name);
    EXPECT_EQ(values.at("DomainInfo").at("cn"), SampleDomain().cn);

    // Unit streams: the same texts our container reads, each name 31 long.
    SmartPtr<bcp::IBackupStorage> raw(new bcp::CComStorage(torva::from_utf8(m_file), false));
    const auto ours = raw->RestoreUnits(u"computer");
    // A multiset ignores the order in which the two readers list the streams but still counts
    // duplicates.
    std::multiset<std::u16string> theirs;
    for (const auto& [path, text] : streams) {
        if (path.rfind("computer/", 0) != 0) continue;
        // The prefix "computer/" is 9 characters long. A compound file entry name holds at most 31
        // UTF-16 units before its terminator, so these names use the full length.
        EXPECT_EQ(torva::from_utf8(path.substr(9)).size(), 31u) << path;
        EXPECT_EQ(path[9], '{') << path;
        theirs.insert(text);
    }
    EXPECT_EQ(theirs, std::multiset<std::u16string>(ours.begin(), ours.end()));
    // Two empty sets would also compare equal above, so the count is checked separately: seven
    // plain texts and the control one make eight.
    ASSERT_EQ(theirs.size(), kPlainTexts.size() + 1);

    // expat reads every value as written; the control character, written as
    // an XML 1.1 character reference, is refused by this XML 1.0 reader.
    std::map<std::u16string, std::map<std::string, std::u16string>> byKey;
    // Stream names do not tell which unit they hold, so units are keyed by the SID value inside
    // them.
    for (const auto& [path, nodes] : values)
        if (path.rfind("computer/", 0) == 0) byKey[nodes.at("velmoraTWObjectSid")] = nodes;
    for (size_t i = 0; i < kPlainTexts.size(); ++i) {
        SCOPED_TRACE(torva::to_utf8(kPlainTexts[i]));
        const auto& nodes = byKey.at(KeySid(i));
        EXPECT_EQ(nodes.at("@type"), u"computer");
        const auto location = nodes.find("velmoraTWComputerRegWSLocation");
        // An empty single value may be left out or written as an empty node; both are accepted.
        if (kPlainTexts[i].empty()) {
            EXPECT_TRUE(location == nodes.end() || location->second.empty());
        } else {
            ASSERT_NE(location, nodes.end());
            EXPECT_EQ(location->second, kPlainTexts[i]);
        }
        EXPECT_EQ(nodes.at("velmoraTwProductLicense/string#0"), kPlainTexts[i]);
        EXPECT_EQ(nodes.at("velmoraTwProductLicense/string#1"), u"second");
    }
    // One refusal, together with no values under the control unit's SID, shows that the refused
    // stream is that unit.
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_EQ(byKey.count(KeySid(kPlainTexts.size())), 0u);
}

TEST_F(IndependentReaders, GsfListsAndCatsTheStreams)
{
    const TRun list = RunCommand("gsf list " + Quote(m_file));
    ASSERT_EQ(list.rc, 0) << list.out;
    // The leading space and the newline tie each match to a whole name at the end of a line, not
    // to part of a longer one.
    for (const char* name : {" Date\n", " DomainInfo\n", " SchemeVersion\n", " computer\n"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name << list.out;
    size_t units = 0;
    for (size_t at = list.out.find(" computer/{"); at != std::string::npos; at = list.out.find(" computer/{", at + 1))
        ++units;
    EXPECT_EQ(units, kPlainTexts.size() + 1);

    const TRun cat = RunCommand("gsf cat " + Quote(m_file) + " SchemeVersion");
    ASSERT_EQ(cat.rc, 0) << cat.out;
    // The captured output keeps zero bytes, which UTF-16LE text in ASCII letters has at every
    // second position.
    EXPECT_EQ(testcommon::FromUtf16LeBytes(cat.out), u"<Version><Major>7</Major><Minor>17</Minor></Version>");
}

TEST_F(IndependentReaders, SevenZipTestsAndListsTheFile)
{
    const TRun test = RunCommand("7zz t " + Quote(m_file));
    EXPECT_EQ(test.rc, 0) << test.out;
    EXPECT_NE(test.out.find("Everything is Ok"), std::string::npos) << test.out;
    const TRun list = RunCommand("7zz l " + Quote(m_file));
    ASSERT_EQ(list.rc, 0) << list.out;
    for (const char* name : {"DomainInfo", "SchemeVersion", "Date", "computer/{"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name;
    // Seven plain texts plus four give 11 files: eight unit streams, SchemeVersion, Date and
    // DomainInfo. The one folder is computer.
    EXPECT_NE(list.out.find(std::to_string(kPlainTexts.size() + 4) + " files, 1 folders"), std::string::npos)
        << list.out;
}
