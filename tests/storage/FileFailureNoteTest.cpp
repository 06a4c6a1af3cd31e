// What the user is told when the backup file cannot be read or written: one
// note per failure, saying why, for files that are damaged, cut short, not
// backups, not files at all, or on a file system that refuses them.
#include "storage/ComStorage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/TempDir.h"
#include "support/Console.h"
#include "support/Guard.h"
#include "support/Text.h"

using bcp::CComStorage;
using bcp::IBackupStorage;

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A complete backup-like file with one record and one unit.
void WriteBackup(const fs::path& path, bool withRecords = true)
{
    SmartPtr<IBackupStorage> s(new CComStorage(torva::from_utf8(path.string()), true));
    if (withRecords) s->WriteBackupInfo(u"SchemeVersion", u"<Version><Major>7</Major><Minor>17</Minor></Version>");
    s->BackupUnit(std::u16string(6000, u'u'), u"computer", u"unit");
    s->Complete();
}

enum class EOp { Read, Backup };
enum class EWho { Root, Nobody };

struct TCase {
    const char* name;
    std::function<void(const fs::path& file)> setup; // makes what lies at the backup path
    EOp op;
    const char* expected; // the note after "quillory: ", with <P> for the path
    EWho who = EWho::Root;
    const char* mount = nullptr; // "ro" for a read-only bind mount of the folder, "small" for a 64 KB tmpfs
};

// Runs one case in a child (its own mount namespace and account as the case
// says) and gives back the notes it wrote.
std::string NotesOf(const TCase& c, const fs::path& dir)
{
    const fs::path file = dir / "backup.cfb";
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (c.mount) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(20);
            if (std::string(c.mount) == "ro") {
                if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    ::_exit(21);
            } else if (::mount("none", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
                ::_exit(22);
            }
        }
        if (c.who == EWho::Nobody && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(23);
        bcp::CStringConsole explanations;
        std::string notes;
        {
            bcp::CExplainRedirect redirect(explanations);
            try {
                SmartPtr<IBackupStorage> s(new CComStorage(torva::from_utf8(file.string()), true));
                if (c.op == EOp::Read) {
                    s->ReadBackupInfo(u"SchemeVersion");
                    s->ReadBackupInfo(u"Date");
                } else {
                    s->WriteBackupInfo(u"Date", u"2024-12-18T14:03:55Z");
                    s->BackupUnit(std::u16string(200000, u'x'), u"computer", u"big");
                    s->Complete();
                }
            } catch (const torva::CException& e) {
                // The cause travels in the exception; a storage that also
                // said it would show it twice.
                notes = e.Cause();
            } catch (...) {
            }
        }
        // Told as the front end tells it: one line on standard error.
        notes = explanations.Text() + (notes.empty() ? "" : "quillory: " + notes + "\n");
        if (::write(pipeFds[1], notes.data(), notes.size()) != ssize_t(notes.size())) ::_exit(24);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string notes;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) notes.append(buf, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
    return notes;
}

} // namespace

TEST(FileFailureNotes, EachFailureSaysWhatWentWrong)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for mounts and a second account";
    const auto cutTo = [](std::size_t size) {
        return [size](const fs::path& file) {
            WriteBackup(file);
            const std::string bytes = testcommon::FileBytes(file);
            WriteBytes(file, bytes.substr(0, size ? size : bytes.size() / 2));
        };
    };
    const TCase cases[] = {
        {"truncated header", cutTo(200), EOp::Read, "cannot open backup file \u00AB<P>\u00BB: truncated"},
        {"cut in half", cutTo(0), EOp::Read, "cannot open backup file \u00AB<P>\u00BB: truncated"},
        {"random bytes", [](const fs::path& f) { WriteBytes(f, std::string(3000, '\x5A')); }, EOp::Read,
         "cannot open backup file \u00AB<P>\u00BB: not a compound file"},
        {"empty", [](const fs::path& f) { WriteBytes(f, ""); }, EOp::Read,
         "cannot open backup file \u00AB<P>\u00BB: an empty file"},
        {"no header records", [](const fs::path& f) { WriteBackup(f, false); }, EOp::Read,
         "\u00AB<P>\u00BB is not a backup file: it has no \"SchemeVersion\" record"},
        {"directory", [](const fs::path& f) { fs::create_directory(f); }, EOp::Read,
         "cannot open backup file \u00AB<P>\u00BB: a directory"},
        {"directory as target", [](const fs::path& f) { fs::create_directory(f); }, EOp::Backup,
         "cannot create backup file \u00AB<P>\u00BB: a directory"},
        {"fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, EOp::Backup,
         "cannot create backup file \u00AB<P>\u00BB: not a regular file"},
        {"other account's file", [](const fs::path& f) { WriteBackup(f); }, EOp::Read,
         "cannot open backup file \u00AB<P>\u00BB: permission denied", EWho::Nobody},
        {"folder of another account", [](const fs::path&) {}, EOp::Backup,
         "cannot create backup file \u00AB<P>\u00BB: permission denied", EWho::Nobody},
        {"read-only mount", [](const fs::path& f) { WriteBackup(f); }, EOp::Backup,
         "cannot create backup file \u00AB<P>\u00BB: read-only file system", EWho::Root, "ro"},
        {"full file system", [](const fs::path&) {}, EOp::Backup,
         "cannot write backup file \u00AB<P>\u00BB: no space left on the device", EWho::Root, "small"},
    };
    for (const TCase& c : cases) {
        testcommon::CTempDir dir("notes");
        // Open to the other account of the cases that run as nobody.
        fs::permissions(dir.Root(), fs::perms(0755));
        const fs::path file = dir.Root() / "backup.cfb";
        c.setup(file);
        const std::string before = fs::is_regular_file(file) ? testcommon::FileBytes(file) : std::string();
        std::string expected = c.expected;
        expected.replace(expected.find("<P>"), 3, file.string());
        EXPECT_EQ(NotesOf(c, dir.Root()), "quillory: " + expected + "\n") << c.name;
        // Whatever failed, what was there is as it was.
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(testcommon::FileBytes(file), before) << c.name;
        }
    }
}
