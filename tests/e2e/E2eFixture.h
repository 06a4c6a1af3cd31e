#pragma once
// The end-to-end tests' fixture: runs the built quillory as a child process
// against the Samba directory server, changes and inspects the server, and
// reads backup files with the tool's own file storage.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/samba/FixtureEnv.h"
#include "common/TempDir.h"
#include "ldap/Search.h"
#include "ldap/Session.h"
#include "model/Backup.h"
#include "model/BackupHelper.h"
#include "model/Schema.h"
#include "storage/FileStorage.h"
#include "support/Text.h"

// POSIX leaves it to the program to declare this variable; CChild reads it to pass the environment
// on.
extern char** environ;

namespace e2e {

// The build defines the two folder macros as string literals, which the compiler joins with the
// rest of the path.
inline const std::string kQuillory = QUILLORY_BINARY_DIR "/src/app/quillory";
inline const std::string kReseed = QUILLORY_SOURCE_DIR "/tests/fixtures/samba/reseed.sh";
inline const std::string kMakeRegistry = QUILLORY_SOURCE_DIR "/scripts/make-registry.sh";

// The unit types of schema 7.17 with their primary keys.
inline const std::vector<std::pair<std::u16string, std::u16string>> kTypes = {
    {u"computer", u"velmoraTWObjectSid"},
    {u"organizationalUnit", u"velmoraTWObjectGuid"},
    {u"velmoraTWOMS", u"velmoraTWOMSSID"},
    {u"velmoraTWPolicyObject", u"velmoraTWObjectGuid"},
};

inline std::string Narrow(const std::u16string& text) { return torva::to_utf8(text); }
inline std::u16string Wide(const std::string& text) { return torva::from_utf8(text); }

// A file that cannot be opened gives an empty string and no error, so callers that look for the
// absence of something must first check that there is text. Binary mode keeps NUL bytes and line
// ends as they are.
inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline const std::map<std::string, std::string>& Env() { return samba_fixture::env(); }
// A missing variable gives an empty string, which SetUp() uses to detect that there is no server
// fixture.
inline std::string E(const std::string& key)
{
    const auto it = Env().find(key);
    return it == Env().end() ? std::string() : it->second;
}


// The text of a value as the file holds it; a MultiString's strings joined by " | ".
inline std::u16string TextOf(bcp::EType type, const LdapHelper::attr_value& value)
{
    // The strings "a" and "b" become "a | b"; the separator is left out while the result is still
    // empty.
    if (type == bcp::EType::MultiString) {
        std::u16string out;
        for (const auto& s : value.as_strings()) out += (out.empty() ? u"" : u" | ") + s;
        return out;
    }
    std::u16string text;
    bcp::ValueToText(type, value, text);
    return text;
}

inline std::string Base64(const std::vector<uint8_t>& bytes)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make a 24-bit number that is cut into four groups of 6 bits; bytes missing at
    // the end count as 0 and show as "=". The single byte 0x4D gives n = 0x4D0000, whose groups
    // start with 19 and 16, so the result is "TQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += abc[n >> 18];
        out += abc[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? abc[n & 63] : '=';
    }
    return out;
}
// Turns the text of a SID into its binary form and then into base64, ready for an LDIF value after
// a double colon.
inline std::string SidB64(const std::string& sid) { return Base64(bcp::StringToSid(Wide(sid))); }
// Takes a GUID with or without braces; the text must not be empty, since its first character is
// read at once.
inline std::string GuidB64(const std::string& guid)
{
    // The 36-character form, without the braces of the key texts.
    const std::string bare = guid.front() == '{' ? guid.substr(1, guid.size() - 2) : guid;
    // The bytes are those of the attr_value built from the GUID, so no byte order is worked out
    // here.
    return Base64(LdapHelper::attr_value(bcp::GuidFromString(Wide(bare))).data());
}

// Built at the first call and kept until the program ends, so the reference stays valid for loops
// over its attributes.
inline const bcp::TSchema& Schema717()
{
    static const bcp::TSchema schema = bcp::GetSchemaRepository()->GetSchema({7, 17});
    return schema;
}

// The seeded objects the restore tests change, and the containers.
inline const std::string kSecDom = "DC=SecDom,DC=Tarnwick";
// These names are built from each other and are initialised from top to bottom, so a name must
// stand below those it uses.
inline const std::string kComputers = "CN=Computers," + kSecDom;
inline const std::string kPolicies = "CN=Policies,CN=Tarnwick 5.0 Configuration," + kSecDom;
inline const std::string kOmsContainer = "CN=Operational Management Servers,CN=Tarnwick 5.0 Configuration," + kSecDom;
inline const std::string kOus = "CN=Organizational Units," + kSecDom;
// Ends with a dash, so that appending "1101" gives a complete SID.
inline const std::string kSidBase = "S-1-5-21-1111111111-2222222222-3333333333-";
inline const std::string kOms1 = "CN=" + kSidBase + "1101," + kOmsContainer;
inline const std::string kComputer1 = "CN=" + kSidBase + "2001," + kComputers;
inline const std::string kComputer2 = "CN=" + kSidBase + "2002," + kComputers;
inline const std::string kOu2Guid = "{7B0D9E2C-1002-4A3B-9C8D-7E6F5A4B3C2D}";
inline const std::string kOu2 = "OU=" + kOu2Guid + "," + kOus;
inline const std::string kPolicy1 = "CN={0A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}," + kPolicies;

// The code stays -1 when the process could not be started.
struct TRun {
    std::string out;
    std::string err;
    int code = -1;
};

// The text with every duration the tool writes (" in 12.3 s") given as
// " in <s> s", so that the rest can be compared exactly.
inline std::string WithoutSeconds(const std::string& text)
{
    static const std::regex seconds(" in [0-9]+\\.[0-9] s");
    return std::regex_replace(text, seconds, " in <s> s");
}

// A child process with its output going to files; env entries replace
// those of the same name.
class CChild {
public:
    // The first argument must be the path of the program, because posix_spawn does not search
    // PATH.
    CChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const std::string& outPath, const std::string& errPath, const std::string& inPath = "/dev/null")
    {
        std::vector<std::string> envs;
        // Copies the parent's environment without the names that env sets, so that no name occurs
        // twice. The name is the part before "=": "A=1" is left out when env has "A".
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (!env.count(entry.substr(0, eq))) envs.push_back(entry);
        }
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<std::string> argv = args;
        // posix_spawn wants arrays of writable C strings that end with a null pointer. The
        // pointers go into argv and envs, so both must be complete before the first one is taken;
        // a later push_back could move the strings.
        std::vector<char*> a, ev;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envs) ev.push_back(s.data());
        ev.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // With the default /dev/null the child reads end of file at once and cannot hang on a
        // prompt.
        posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
        // Truncation keeps the output of an earlier run out of this one's, and mode 0600 lets only
        // the owner read it.
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // After a failed start Pid() and Wait() give -1, Running() gives false, and the destructor
        // has nothing to do.
        if (posix_spawn(&m_pid, a[0], &fa, nullptr, a.data(), ev.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // A test that leaves early through an ASSERT neither leaves the tool running nor a zombie
    // behind.
    ~CChild()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }
    // Two copies would both signal and reap the same process.
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Running()
    {
        if (m_pid <= 0) return false;
        // WNOHANG makes waitpid return 0 at once while the child runs. A child found to have ended
        // is reaped here, and its code is kept for a later Wait().
        if (waitpid(m_pid, &m_status, WNOHANG) == 0) return true;
        Reaped();
        return false;
    }
    // May be called again, or after Running() has seen the end: the pid is then -1 and the stored
    // code is returned.
    int Wait()
    {
        if (m_pid > 0) {
            // A signal to the test process can interrupt the wait, which is then simply repeated.
            while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {}
            Reaped();
        }
        return m_code;
    }

private:
    // The child is gone: its pid is no longer ours to signal.
    void Reaped()
    {
        m_pid = -1;
        // A child ended by a signal gets 128 plus the signal's number, as in a shell: SIGKILL,
        // number 9, gives 137.
        m_code = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }

    pid_t m_pid = -1;
    int m_status = 0;
    int m_code = -1;
};

// A snapshot of one server object: its DN and the schema's attributes.
struct TServerObject {
    std::u16string dn;
    // ServerObjects() makes an entry for every attribute of the schema, so at() finds each one
    // even if the object does not have it.
    std::map<std::u16string, LdapHelper::attr_value> values;
};
// Key text -> object, for one unit type.
using TServerObjects = std::map<std::u16string, TServerObject>;
// Unit type -> its objects.
using TSnapshot = std::map<std::u16string, TServerObjects>;

// What a backup file holds, read with the tool's file storage.
struct TBackup {
    bcp::TSchemaVersion version;
    bcp::TDomainInfo domain;
    // Of two units with the same key the later one stays here, while counts goes up to 2;
    // comparing the two shows duplicates.
    std::map<std::u16string, std::map<std::u16string, bcp::CUnit>> units;  // type -> key text -> unit
    std::map<std::u16string, size_t> counts;                                // type -> units read (duplicates too)
};

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping returns from this function alone. The test body is not run, but a derived
        // SetUp() goes on and TearDown() is still called, so those must ask IsSkipped().
        if (E("QUILLORY_SECDOM_DN").empty()) GTEST_SKIP() << "no directory-server fixture (QUILLORY_SAMBA_DIR)";
        m_registry = m_scratch.Path("registry.reg");
        // Writes the settings the tool reads in place of a registry: the server's name, its two
        // ports and the security domain. Quillory() passes the file's path on.
        Sh("bash '" + kMakeRegistry + "' localhost 389 636 '" + E("QUILLORY_SECDOM_DN") + "' > '" + m_registry + "'");
        m_trace = m_scratch.Path("trace.log");
        m_ldapTrace = m_scratch.Path("ldap-trace.log");
    }

    std::string Path(const std::string& name) const { return m_scratch.Path(name); }

    // Runs quillory with args; traces go to files of this test.
    // launcher: a command line that runs the rest (the tool and its args).
    TRun Quillory(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                  const std::vector<std::string>& launcher = {})
    {
        std::vector<std::string> argv = launcher;
        argv.push_back(kQuillory);
        argv.insert(argv.end(), args.begin(), args.end());
        env.emplace("QUILLORY_REGISTRY", m_registry);
        env.emplace("QUILLORY_TRACE", m_trace);
        env.emplace("QUILLORY_LDAP_TRACE", m_ldapTrace);
        const std::string out = Path("out.txt"), err = Path("err.txt");
        TRun run;
        {
            CChild child(argv, env, out, err);
            run.code = child.Wait();
        }
        run.out = ReadAll(out);
        run.err = ReadAll(err);
        // A launcher's exit code is its own: its run may have been stopped.
        if (run.code == 0) ExpectPublishedBackupSound(args, launcher.empty());
        return run;
    }

    // A backup that completed published its file: the file test must call
    // it sound. Its traces go elsewhere, so the run's own stay as they were.
    // completed: the tool itself said so (its exit code), so the file is there.
    void ExpectPublishedBackupSound(const std::vector<std::string>& args, bool completed)
    {
        const auto has = [&args](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
        if (!has("-b") || has("-g") || has("-t") || has("-x")) return;
        const auto f = std::find(args.begin(), args.end(), "-f");
        if (f == args.end() || f + 1 == args.end()) return;
        if (!std::filesystem::exists(*(f + 1))) {
            EXPECT_FALSE(completed) << "a backup that completed left no file " << *(f + 1);
            return;
        }
        const std::string out = Path("test-out.txt"), err = Path("test-err.txt");
        int code;
        {
            CChild child({kQuillory, "-t", "-f", *(f + 1)},
                         {{"QUILLORY_REGISTRY", m_registry}, {"QUILLORY_TRACE", Path("test-trace.log")},
                          {"QUILLORY_LDAP_TRACE", Path("test-ldap-trace.log")}},
                         out, err);
            code = child.Wait();
        }
        EXPECT_EQ(code, 0) << "the file test of the published backup " << *(f + 1) << ":\n"
                           << ReadAll(out) << ReadAll(err);
    }

    std::string Trace() const { return ReadAll(m_trace); }
    std::string LdapTrace() const { return ReadAll(m_ldapTrace); }

    // bash -c script; fails the test when it does not exit 0 (unless allowed).
    std::string Sh(const std::string& script, const std::string& input = "", bool mustSucceed = true)
    {
        const std::string in = Path("sh.in"), out = Path("sh.out"), err = Path("sh.err");
        // The temporary stream is closed at the end of this statement, so the input is complete on
        // disk before the child opens it.
        std::ofstream(in, std::ios::binary) << input;
        int code;
        {
            CChild child({"/bin/bash", "-c", script}, {}, out, err, in);
            code = child.Wait();
        }
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The test goes on after a failure.
        if (mustSucceed) {
            EXPECT_EQ(code, 0) << script << "\n" << ReadAll(err);
        }
        return ReadAll(out);
    }

    // The dollar sign reaches the child's bash as it is, which takes the folder from the
    // environment it inherits.
    void Reseed() { Sh("bash '" + kReseed + "' \"$QUILLORY_SAMBA_DIR\""); }

    // ldapmodify with the fixture's ticket; LDIF with -c semantics off.
    void Modify(const std::string& ldif) { Sh("ldapmodify -N -Q -Y GSSAPI -H ldap://localhost -o nettimeout=10", ldif); }
    // The same with the tree-delete control for deletions of whole subtrees.
    void TreeDelete(const std::string& dn)
    {
        // The exclamation mark makes the control critical: a server that does not support it must
        // refuse the request and not ignore the control.
        Sh("ldapdelete -N -Q -Y GSSAPI -H ldap://localhost -o nettimeout=10 -e '!1.2.840.113556.1.4.805' '" + dn + "'");
    }

    LdapHelper::session_ptr Session()
    {
        if (!m_session)
            m_session = LdapHelper::open_session({Wide(E("QUILLORY_LDAP_HOST")), 389, 636, u""}, false, nullptr, nullptr);
        return m_session;
    }

    // Every object of type below base (default: the security domain), by key text.
    TServerObjects ServerObjects(const std::u16string& type, std::u16string base = {})
    {
        if (base.empty()) base = Wide(E("QUILLORY_SECDOM_DN"));
        const bcp::TSchema schema = bcp::GetSchemaRepository()->GetSchema({7, 17});
        const bcp::TAttributes& attributes = schema.at(type).attributes;
        std::u16string keyName;
        bcp::EType keyType{};
        bcp::FindPrimaryKey(attributes, keyName, keyType);
        const auto found = Session()->search(
            LdapHelper::search_request(base.c_str(), LdapHelper::SCOPE_SUBTREE, u"(objectClass=" + type + u")"), {});
        TServerObjects out;
        for (const auto& object : found) {
            TServerObject o{object->get_dn(), {}};
            // Asks for each schema attribute by name, so that one the object lacks gets an entry
            // as well.
            for (const auto& [name, info] : attributes) o.values[name] = object->get_values(name.c_str());
            std::u16string key;
            // The same conversion as in ReadBackup(), so that a server object and its unit in a
            // file have equal keys.
            bcp::ValueToText(keyType, o.values[keyName], key);
            out[key] = o;
        }
        return out;
    }

    // The last change the server committed: any write moves it.
    std::string HighestUsn()
    {
        const auto root = Session()->open_object(u"*", {u"highestCommittedUSN"});
        EXPECT_TRUE(root);
        return root ? Narrow(root->get_values(u"highestCommittedUSN").as_string()) : std::string();
    }

    bool Exists(const std::string& dn)
    {
        // Asks for a single attribute, as only the object's presence matters.
        return Session()->open_object(Wide(dn).c_str(), {u"objectClass"}) != nullptr;
    }
    LdapHelper::attr_value Value(const std::string& dn, const std::u16string& attribute)
    {
        const auto object = Session()->open_object(Wide(dn).c_str(), {attribute});
        // A missing object fails the test here, and the empty value returned lets the caller go on
        // without a null pointer.
        EXPECT_TRUE(object) << dn;
        return object ? object->get_values(attribute.c_str()) : LdapHelper::attr_value();
    }

    // Reads the whole file with the tool's file storage.
    static TBackup ReadBackup(const std::string& path)
    {
        TBackup b;
        SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(Wide(path), false, nullptr));
        // The version is read first because it selects the schema that names each type's primary
        // key. It is the file's own version, not a fixed 7.17.
        b.version = reader->GetSchemaVersion();
        b.domain = reader->GetDomainInfo();
        const bcp::TSchema schema = bcp::GetSchemaRepository()->GetSchema(b.version);
        reader->Reset();
        // Two nested loops: each step of the reader gives an enumerator, and that one gives the
        // units themselves.
        while (reader->MoveNext()) {
            bcp::CUnitEnumerator units = reader->GetCurrent();
            units.Reset();
            while (units.MoveNext()) {
                const bcp::CUnit unit = units.GetCurrent();
                std::u16string keyName, key;
                bcp::EType keyType{};
                bcp::FindPrimaryKey(schema.at(unit.m_name).attributes, keyName, keyType);
                const auto it = unit.m_attributes.find(keyName);
                // A unit without its key attribute is kept under an empty key, so it still shows
                // in units and counts.
                if (it != unit.m_attributes.end()) bcp::ValueToText(keyType, it->second, key);
                b.units[unit.m_name][key] = unit;
                ++b.counts[unit.m_name];
            }
        }
        return b;
    }

    // A backup of the server into name; asserts it completed.
    std::string Backup(const std::string& name, std::vector<std::string> extra = {})
    {
        const std::string file = Path(name);
        std::vector<std::string> args = {"-b", "-f", file};
        args.insert(args.end(), extra.begin(), extra.end());
        const TRun run = Quillory(args);
        // These checks do not stop the test, so the path is returned even after a failed run and
        // the file may not exist.
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("\nBackup completed"), std::string::npos) << run.out;
        return file;
    }


    // The security domain's objects of type are exactly keys, and those the
    // backup holds carry its values, attribute for attribute.
    void ExpectServerHolds(const TBackup& backup, const std::u16string& type, const std::set<std::u16string>& keys)
    {
        const TServerObjects server = ServerObjects(type);
        std::set<std::u16string> onServer;
        for (const auto& [key, object] : server) onServer.insert(key);
        // Comparing whole sets reports objects that are missing as well as those that are too
        // many.
        EXPECT_EQ(onServer, keys) << Narrow(type);
        const auto units = backup.units.find(type);
        // With no units of this type in the file there are no values to compare, and the key check
        // above is all there is.
        if (units == backup.units.end()) return;
        for (const auto& [key, unit] : units->second) {
            const auto object = server.find(key);
            // Not a failure at this point: whether the object should be on the server was settled
            // by keys above.
            if (object == server.end()) continue;
            for (const auto& [name, info] : Schema717().at(type).attributes) {
                const auto inFile = unit.m_attributes.find(name);
                // An attribute that is not in the file counts as an empty value, so it equals one
                // that the server object does not have either.
                const LdapHelper::attr_value fileValue =
                    inFile == unit.m_attributes.end() ? LdapHelper::attr_value() : inFile->second;
                EXPECT_EQ(Narrow(TextOf(info.type, object->second.values.at(name))), Narrow(TextOf(info.type, fileValue)))
                    << Narrow(type) << " " << Narrow(key) << " " << Narrow(name);
            }
        }
    }

    // A type without units in the backup gives an empty set, which then demands that the server
    // has none either.
    static std::set<std::u16string> Keys(const TBackup& backup, const std::u16string& type)
    {
        std::set<std::u16string> out;
        const auto it = backup.units.find(type);
        if (it != backup.units.end())
            for (const auto& [key, unit] : it->second) out.insert(key);
        return out;
    }

    std::string m_registry, m_trace, m_ldapTrace;

private:
    testcommon::CTempDir m_scratch{"e2e"};
    LdapHelper::session_ptr m_session;
};

// Tests that change the directory: the seeded state before and after.
class ChangingE2eTest : public E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        // The base SetUp() may have skipped the test, and without the server fixture the reseed
        // would turn that skip into a failure.
        if (!IsSkipped()) Reseed();
    }
    // GoogleTest calls this even after a failed ASSERT, so a broken test does not pass its changes
    // on to the next one.
    void TearDown() override
    {
        if (!IsSkipped()) Reseed();
    }

    // Every product object of the security domain with its schema attributes.
    TSnapshot Snapshot()
    {
        TSnapshot out;
        for (const auto& [type, key] : kTypes) out[type] = ServerObjects(type);
        return out;
    }
    // The same objects at the same DNs with the same values.
    static bool Same(const TSnapshot& a, const TSnapshot& b)
    {
        // With equal sizes it is enough to look up the entries of a in b; anything extra in b
        // would mean something of a is missing there.
        if (a.size() != b.size()) return false;
        for (const auto& [type, objects] : a) {
            const auto it = b.find(type);
            if (it == b.end() || it->second.size() != objects.size()) return false;
            for (const auto& [key, object] : objects) {
                const auto other = it->second.find(key);
                // The key alone is not enough: an object that was moved keeps its key but has
                // another DN.
                if (other == it->second.end() || other->second.dn != object.dn ||
                    other->second.values != object.values)
                    return false;
            }
        }
        return true;
    }
};

} // namespace e2e
