// The file layer under failing system calls and signals, read-only opening,
// permissions of a replaced file, and what is not a regular file.
#include "CfbTestSupport.h"

#include "cfb/internal/FileIO.h"
#include "cfb/internal/posix/SystemCalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cfb;
using namespace cfbtest;
using cfb::internal::SystemCalls;

namespace {

// A small compound file at path holding one stream.
void WriteOldFile(const std::string& path, const std::string& data)
{
    Storage root;
    // The ASSERT macros return without a value, so this helper has to stay void. A failed one ends
    // only the helper and marks the running test as failed; the test itself goes on.
    ASSERT_EQ(CreateCompoundFile(path, CreateMode::FailIfThere, root), S_OK);
    Stream s;
    ASSERT_EQ(root.CreateStream(u"old", s), S_OK);
    ASSERT_EQ(s.Write(data.data(), std::uint32_t(data.size()), nullptr), S_OK);
    ASSERT_EQ(root.Commit(), S_OK);
}

// Writes a replacement of target through the atomic path: a few streams,
// small and large, each committed; the first failing result, or S_OK.
Result AtomicReplace(const std::string& target, bool complete = true)
{
    Storage root;
    Result h = CreateCompoundFile(target, CreateMode::Atomic | CreateMode::Replace, root);
    if (Failed(h)) return h;
    for (int i = 0; i < 4; ++i) {
        Stream s;
        // Odd units get 20000 bytes and even ones 300, with i as the seed. The last one, unit3, is
        // therefore Content(20000, 3), which the replace test reads back to see that the final
        // commit arrived.
        const std::string data = Content(i % 2 ? 20000 : 300, unsigned(i));
        if (Failed(h = root.CreateStream(U("unit" + std::to_string(i)), s))) return h;
        if (Failed(h = s.Write(data.data(), std::uint32_t(data.size()), nullptr))) return h;
        s.Release();
        if (Failed(h = root.Commit())) return h;
    }
    // With complete false the replacement is written and committed but never published: root goes
    // out of scope without Complete(), and the target must keep its old content.
    return complete ? root.Complete() : Result(S_OK);
}

// ---- Injected failures: which call, how, and from which of its calls on.

struct Fault {
    // Compared by text with the name each wrapper passes to Trip(). A name that no wrapper uses,
    // such as "none", lets all calls through.
    const char* call;
    int err;            // errno to fail with; 0 for a short write
    // Counts calls of this one name only; other system calls in between do not matter.
    int skip;           // calls that go through before the first failure
    bool once;          // fail one call only (EINTR, short write), then work
};
// The wrappers are plain functions put into a table of function pointers, so what they need to
// know has to sit in globals. Only one fault can be in force at a time.
Fault g_fault;
int g_calls = 0;
bool g_noUnnamed = false; // refuse O_TMPFILE as a file system without it does

// Counts the calls of the chosen name and tells whether this one fails. With skip 4, calls 0 to 3
// pass and call 4 fails; with once set, call 5 works again, otherwise it and all later ones fail.
// Calls are counted whether they fail or not, so g_calls above skip proves that the fault was
// reached.
bool Trip(const char* call)
{
    if (std::strcmp(call, g_fault.call) != 0) return false;
    const int n = g_calls++;
    if (n < g_fault.skip) return false;
    return !g_fault.once || n == g_fault.skip;
}

// A copy, not a reference, taken during static initialization before a test installs wrappers.
// Through a reference the wrappers would find themselves in the table and call themselves without
// end.
const SystemCalls kReal = SystemCalls::Get();

int FaultyOpen(const char* path, int flags, mode_t mode)
{
    // O_TMPFILE is made of several bits on Linux and includes O_DIRECTORY, so the whole pattern is
    // compared; a plain bit test would also refuse the opening of a directory. This refusal comes
    // before Trip() and does not count as an "open" call.
    if (g_noUnnamed && (flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
    if (Trip("open")) return errno = g_fault.err, -1;
    return kReal.open(path, flags, mode);
}
ssize_t FaultyPread(int fd, void* buffer, size_t len, off_t offset)
{
    return Trip("pread") ? (errno = g_fault.err, -1) : kReal.pread(fd, buffer, len, offset);
}
ssize_t FaultyPwrite(int fd, const void* buffer, size_t len, off_t offset)
{
    if (Trip("pwrite")) {
        // A short write really stores the first half and reports that length, so 4096 bytes become
        // 2048 and the caller has to go on from there. A single byte is written whole, since half
        // of it would be 0 and no progress.
        if (g_fault.err == 0) return kReal.pwrite(fd, buffer, len > 1 ? len / 2 : len, offset);
        return errno = g_fault.err, -1;
    }
    return kReal.pwrite(fd, buffer, len, offset);
}
int FaultyFsync(int fd) { return Trip("fsync") ? (errno = g_fault.err, -1) : kReal.fsync(fd); }
int FaultyFtruncate(int fd, off_t size) { return Trip("ftruncate") ? (errno = g_fault.err, -1) : kReal.ftruncate(fd, size); }
int FaultyRename(const char* a, const char* b) { return Trip("rename") ? (errno = g_fault.err, -1) : kReal.rename(a, b); }
int FaultyLinkat(int d1, const char* a, int d2, const char* b, int flags)
{
    return Trip("linkat") ? (errno = g_fault.err, -1) : kReal.linkat(d1, a, d2, b, flags);
}
// A failing close has closed the descriptor all the same, as on Linux.
int FaultyClose(int fd)
{
    // The real close comes first, so a simulated failure leaves no descriptor open behind it.
    const int r = kReal.close(fd);
    return Trip("close") ? (errno = g_fault.err, -1) : r;
}

// Puts the wrappers in force for one scope. Whatever is released inside that scope still meets the
// fault; checks that need the real calls belong after it. Two of these must not overlap, since
// they share the globals and the first destructor resets the whole table.
class Faults {
public:
    Faults(const Fault& fault, bool noUnnamed)
    {
        // The fault and the counter are set before the wrappers go in, so the first wrapped call
        // already finds this fault and a count of 0.
        g_fault = fault;
        g_calls = 0;
        g_noUnnamed = noUnnamed;
        SystemCalls& sys = SystemCalls::Get();
        sys.open = FaultyOpen;
        sys.pread = FaultyPread;
        sys.pwrite = FaultyPwrite;
        sys.fsync = FaultyFsync;
        sys.ftruncate = FaultyFtruncate;
        sys.rename = FaultyRename;
        sys.linkat = FaultyLinkat;
        sys.close = FaultyClose;
    }
    // Only the table is reset. g_calls keeps its value, and tests read it after the scope has
    // ended.
    ~Faults() { SystemCalls::Reset(); }
};

} // namespace

// Runs each case with an unnamed and with a named temporary file. After a lasting failure the
// target must be byte for byte the old file; after a single interruption or a short write the
// replacement must go through. Either way the directory may hold nothing but the target.
TEST(FileSafety, AtomicReplaceKeepsTheOldFileWhenACallFails)
{
    struct Case {
        Fault fault;
        HRESULT expected; // S_OK: the call is retried or continued, the backup goes through
    };
    // The expected codes follow the errno and not the call: ENOSPC and EDQUOT give
    // STG_E_MEDIUMFULL, EIO gives STG_E_WRITEFAULT. Different skips let the same error strike
    // early or late; {"pwrite", ENOSPC, 6, false} lets six writes pass and fails the seventh and
    // all after it.
    const Case cases[] = {
        {{"pwrite", ENOSPC, 0, false}, STG_E_MEDIUMFULL},
        {{"pwrite", ENOSPC, 6, false}, STG_E_MEDIUMFULL},
        {{"pwrite", EIO, 3, false}, STG_E_WRITEFAULT},
        {{"pwrite", EDQUOT, 9, false}, STG_E_MEDIUMFULL},
        {{"ftruncate", ENOSPC, 2, false}, STG_E_MEDIUMFULL},
        {{"fsync", EIO, 0, false}, STG_E_WRITEFAULT},
        {{"fsync", ENOSPC, 0, false}, STG_E_MEDIUMFULL},
        {{"rename", EIO, 0, false}, STG_E_WRITEFAULT},
        {{"rename", ENOSPC, 0, false}, STG_E_MEDIUMFULL},
        {{"linkat", ENOSPC, 0, false}, STG_E_MEDIUMFULL},
        {{"linkat", EIO, 0, false}, STG_E_WRITEFAULT},
        {{"pwrite", EINTR, 4, true}, S_OK},
        {{"pwrite", 0, 2, true}, S_OK},
        {{"pwrite", 0, 7, true}, S_OK},
        {{"fsync", EINTR, 0, true}, S_OK},
        {{"rename", EINTR, 0, true}, S_OK},
        {{"linkat", EINTR, 0, true}, S_OK},
        {{"open", EINTR, 0, true}, S_OK},
    };
    for (bool noUnnamed : {false, true}) {
        for (const Case& c : cases) {
            // A named temporary file is published by a rename alone.
            if (noUnnamed && std::strcmp(c.fault.call, "linkat") == 0) continue;
            const std::string label = std::string(c.fault.call) + " errno " + std::to_string(c.fault.err) +
                                      " after " + std::to_string(c.fault.skip) +
                                      (noUnnamed ? ", named temporary" : ", unnamed temporary");
            CTempDir dir;
            const std::string target = dir.Path("backup.cfb");
            WriteOldFile(target, "the old content");
            const std::string oldBytes = FileBytes(target);
            Result h;
            {
                // AtomicReplace releases its storage before it returns, so the clean-up after a
                // failure also runs under the fault. The wrappers are gone by the time the checks
                // below open the file.
                Faults faults(c.fault, noUnnamed);
                h = AtomicReplace(target);
            }
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{"backup.cfb"}) << label;
            if (c.expected == S_OK) {
                EXPECT_EQ(h, S_OK) << label;
                // Calls are numbered from 0, so a skip of 7 needs at least 8 calls. Without this
                // check a case would pass on success alone even if its fault was never reached.
                EXPECT_GT(g_calls, c.fault.skip) << label << ": the fault never struck";
                Storage root;
                ASSERT_EQ(OpenCompoundFile(target, root, OpenMode::ReadOnly), S_OK) << label;
                EXPECT_EQ(ReadStream(root, u"unit3"), Content(20000, 3)) << label;
            } else {
                EXPECT_EQ(h, c.expected) << label;
                // Two errno values share one HRESULT, so the original errno has to survive in the
                // result's file details.
                EXPECT_EQ(h.file().osError, c.fault.err) << label;
                EXPECT_EQ(FileBytes(target), oldBytes) << label;
            }
        }
    }
}

// With caches of a few sectors, changes read directory and FAT sectors back
// from the file. When such a read fails, the change fails; a change left
// half done in memory is never written (the document takes no more changes
// and its commits fail): the file stays as its last commit left it. A read
// that fails before anything changed leaves the document usable.
TEST(FileSafety, AFailingReadOfTheTablesNeverWritesAHalfChange)
{
    TinyCaches tiny;
    CTempDir dir;
    const std::string file = dir.Path("f.cfb");
    Model committed;
    committed["S"].isStorage = true;
    // 37 and 1000 have no common factor, so the 200 names are distinct, and they come out of
    // order: u0, u37, u74, and u36 at i = 28.
    for (int i = 0; i < 200; ++i)
        committed["S/u" + std::to_string(i * 37 % 1000)].data = Content(i % 2 ? 5000 : 200, unsigned(i));
    // Opens the file and creates streams until one fails; then commits.
    // Gives the model of the streams created, and the reads of the opening.
    int opening = 0;
    auto session = [&](const Fault& fault, HRESULT& failure, HRESULT& commit) {
        {
            // Each session starts from the same file, rebuilt with the real calls and released
            // before the fault is set.
            Storage root;
            EXPECT_EQ(CreateCompoundFile(file, CreateMode::Replace, root), S_OK);
            WriteModel(root, committed);
        }
        // A stream enters this model only after both its creation and its write succeeded. If the
        // commit succeeds after a failure, the file must show no trace of the stream that failed.
        Model expected = committed;
        Storage root, s;
        // Declared after root and s, so it is destroyed before them: their release runs with the
        // real calls, when writing would work again, and even then a half change must not reach
        // the file. It also keeps the reads of that release out of g_calls.
        Faults faults(fault, false);
        HRESULT h = OpenCompoundFile(file, root);
        if (Succeeded(h)) h = root.OpenStorage(u"S", s);
        // Finding the storage S counts as part of the opening. A fault with a skip below this
        // number strikes before the first stream is created.
        opening = g_calls;
        for (int i = 0; Succeeded(h) && i < 60; ++i) {
            // The prefix n keeps the new names apart from the u names already there, and 53 has no
            // common factor with 1000, so none repeats within the 60 rounds.
            const std::string name = "n" + std::to_string(i * 53 % 1000);
            const std::string data = Content(i % 3 ? 5000 : 300, unsigned(1000 + i));
            Stream st;
            h = s.CreateStream(U(name), st);
            if (Succeeded(h)) h = st.Write(data.data(), std::uint32_t(data.size()), nullptr);
            if (Succeeded(h)) expected["S/" + name].data = data;
        }
        failure = h;
        // When the file did not open, root is empty and there is nothing to commit; S_OK only
        // fills the place.
        commit = root ? root.Commit() : Result(S_OK);
        return expected;
    };
    HRESULT failure, commit;
    // A dry run: no call number reaches INT_MAX, so nothing fails and g_calls ends as the number
    // of reads in a whole session. Later sessions do the same work with the same names and data,
    // so read number skip falls where it fell here.
    session({"pread", EIO, INT_MAX, true}, failure, commit);
    // Copied now, because every later session overwrites both counters.
    const int reads = g_calls, open = opening;
    ASSERT_EQ(failure, S_OK);
    ASSERT_GT(reads - open, 60); // the changes read the tables back
    int halfDone = 0;
    // Steps coarsely through the opening and then takes every second read. With 40 opening reads
    // the step there is 40 / 8 + 1 = 6, giving skips 0, 6, 12 and so on; the opening never takes
    // more than 8 sessions.
    for (int skip = 0; skip < reads; skip += skip < open ? open / 8 + 1 : 2) {
        const Model expected = session({"pread", EIO, skip, true}, failure, commit);
        const std::string label = "read " + std::to_string(skip) + " of " + std::to_string(reads) + " fails";
        EXPECT_EQ(failure, STG_E_READFAULT) << label;
        if (skip < open) continue; // the file did not open
        EXPECT_TRUE(commit == S_OK || commit == STG_E_READFAULT) << label;
        halfDone += commit != S_OK;
        // A commit that succeeded must have stored every stream whose creation and write
        // succeeded; one that failed must leave the model from before the session.
        const Model& now = commit == S_OK ? expected : committed;
        EXPECT_EQ(ReadModel(file), now) << label;
        EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(now) + "TREES OK\n")) << label;
    }
    EXPECT_GT(halfDone, 0); // some reads failed in the middle of a change
}

// Every close reports EIO here, and AtomicReplace stops short of Complete(). The unfinished
// replacement is dropped while the wrappers are still in force, and a failing close must not keep
// it from being removed.
TEST(FileSafety, AFailingCloseStillRemovesAnUnfinishedFile)
{
    for (bool noUnnamed : {false, true}) {
        CTempDir dir;
        const std::string target = dir.Path("backup.cfb");
        WriteOldFile(target, "old");
        const std::string oldBytes = FileBytes(target);
        {
            Faults faults({"close", EIO, 0, false}, noUnnamed);
            ASSERT_EQ(AtomicReplace(target, false), S_OK);
        }
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"backup.cfb"}) << noUnnamed;
        EXPECT_EQ(FileBytes(target), oldBytes) << noUnnamed;
    }
}

// ---- Signals: the child writes a replacement and is killed at a chosen
// moment; only the old file may remain.

namespace {

// Set only in the forked child, which has its own copy of all globals. The wrappers it installs
// never reach the test process and need no reset.
int g_signal = 0;
const char* g_signalAt = "";

// raise() delivers the signal to the calling thread before it returns, so where a wrapper calls
// this decides exactly how far the file has come at that moment.
void MaybeRaise(const char* call)
{
    if (std::strcmp(call, g_signalAt) == 0) ::raise(g_signal);
}
// g_calls counts writes alone here and starts from 0 in the child. The signal comes before the
// tenth write is passed on.
ssize_t SignalPwrite(int fd, const void* b, size_t len, off_t off)
{
    // The tenth write: the file is well under way.
    if (++g_calls == 10) MaybeRaise("pwrite");
    return kReal.pwrite(fd, b, len, off);
}
int SignalFsync(int fd)
{
    MaybeRaise("fsync");
    return kReal.fsync(fd);
}
int SignalLinkat(int d1, const char* a, int d2, const char* b, int flags)
{
    const int r = kReal.linkat(d1, a, d2, b, flags);
    MaybeRaise("linkat"); // the replacement has a name, the rename is still to come
    return r;
}
int SignalOpen(const char* path, int flags, mode_t mode)
{
    if (g_noUnnamed && (flags & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
    const int fd = kReal.open(path, flags, mode);
    // Only an open that makes a file counts, not one of an existing target. The signal arrives
    // when the file already exists but the caller has not yet been given its descriptor, the
    // earliest moment at which something could be left behind.
    if (fd >= 0 && ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)) MaybeRaise("open");
    return fd;
}

} // namespace

TEST(FileSafety, ATerminatingSignalLeavesOnlyTheOldFile)
{
    struct Case {
        const char* at;
        int signal;
    };
    const Case cases[] = {{"open", SIGTERM}, {"pwrite", SIGINT}, {"fsync", SIGHUP}, {"linkat", SIGTERM}};
    for (bool noUnnamed : {false, true}) {
        for (const Case& c : cases) {
            const std::string label = std::string("signal ") + std::to_string(c.signal) + " at " + c.at +
                                      (noUnnamed ? ", named temporary" : ", unnamed temporary");
            CTempDir dir;
            const std::string target = dir.Path("backup.cfb");
            WriteOldFile(target, "the old content");
            const std::string oldBytes = FileBytes(target);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child leaves only by the signal or by _exit(), so it never runs the rest of the
            // test program or the destructors of objects it shares with the parent's copy, the
            // temporary directory among them.
            if (child == 0) {
                g_signal = c.signal;
                g_signalAt = c.at;
                g_noUnnamed = noUnnamed;
                g_calls = 0;
                SystemCalls& sys = SystemCalls::Get();
                sys.open = SignalOpen;
                sys.pwrite = SignalPwrite;
                sys.fsync = SignalFsync;
                sys.linkat = SignalLinkat;
                AtomicReplace(target);
                ::_exit(3); // the signal never came: the case tests nothing
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // The process must end by the very signal that was sent. Cleaning up and then exiting
            // normally would not do, since a parent process could not tell that it was a signal.
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == c.signal;
            // The named form has no link step; there the backup completes.
            if (noUnnamed && std::strcmp(c.at, "linkat") == 0) {
                // The child ran to its _exit(3) and the target now holds the replacement, so the
                // comparison with the old bytes does not apply.
                EXPECT_TRUE(WIFEXITED(status)) << label;
                continue;
            }
            EXPECT_TRUE(killed) << label << ": status " << status;
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{"backup.cfb"}) << label;
            EXPECT_EQ(FileBytes(target), oldBytes) << label;
        }
    }
}

TEST(FileSafety, SignalsTheProgramHandlesAreLeftToIt)
{
    // An ignored SIGTERM stays ignored while a named temporary file exists,
    // and the file goes when the storage is released.
    CTempDir dir;
    const std::string target = dir.Path("backup.cfb");
    // The disposition of a signal belongs to the whole process; the old one is kept so that it can
    // be put back for the tests that follow.
    struct sigaction ignore = {}, before;
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &before);
    {
        // "none" matches no call, so nothing fails; only the refusal of O_TMPFILE is in force, and
        // it brings about the named temporary file.
        Faults faults({"none", 0, 0, false}, true);
        Storage root;
        ASSERT_EQ(CreateCompoundFile(target, CreateMode::Atomic, root), S_OK);
        // The target does not exist yet, so this one entry is the temporary file.
        EXPECT_EQ(dir.Entries().size(), 1u);
        ::raise(SIGTERM);
        // With a null new action sigaction only reports the current one. A handler installed over
        // SIG_IGN would show here.
        struct sigaction now;
        ::sigaction(SIGTERM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
    }
    // root was declared after faults and is released first, without Complete(). Neither the
    // temporary file nor a target may be left.
    EXPECT_TRUE(dir.Entries().empty());
    ::sigaction(SIGTERM, &before, nullptr);
}

// ---- Permissions of a replacement

TEST(FileSafety, ReplacementKeepsModeAndGroupOfTheReplacedFile)
{
    // Only root can give a file to any group it likes. For other users the group check still runs,
    // with the group the file got when it was made.
    const bool root = ::geteuid() == 0;
    const gid_t otherGroup = 65534;
    // These modes show whether the umask interferes: under a umask of 022, a plain creation with
    // 0664 would come out as 0644 and fail the comparison.
    for (mode_t mode : {0640u, 0604u, 0600u, 0664u}) {
        CTempDir dir;
        const std::string target = dir.Path("backup.cfb");
        WriteOldFile(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        if (root) {
            // An owner of -1 leaves the owner as it is and changes the group alone.
            ASSERT_EQ(::chown(target.c_str(), uid_t(-1), otherGroup), 0);
        }
        struct stat before;
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        ASSERT_EQ(AtomicReplace(target), S_OK);
        struct stat after;
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        // A different inode shows that another file took the name. Rewriting the old file in place
        // would keep mode and group without testing anything.
        EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
        // The mask drops the file type bits from st_mode and keeps the permission, set-id and
        // sticky bits.
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(after.st_gid, before.st_gid) << std::oct << mode;
    }
    // A new file is for its owner only, whatever the umask.
    CTempDir dir;
    // With a umask of 0 nothing is filtered out, so 0600 can only come from the mode the file was
    // created with or given later.
    const mode_t mask = ::umask(0);
    ASSERT_EQ(AtomicReplace(dir.Path("new.cfb")), S_OK);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(dir.Path("new.cfb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---- Only regular files

TEST(FileSafety, WhatIsNotARegularFileIsRefusedAtOnce)
{
    CTempDir dir;
    const std::string fifo = dir.Path("fifo"), sock = dir.Path("sock"), link = dir.Path("null");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and the last byte is left alone, so the path is terminated whatever its
    // length. The bind below then creates the socket's node in the directory.
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    ::alarm(20); // a blocking open ends the test instead of hanging it
    for (const std::string& path : {fifo, sock, link}) {
        Storage root;
        for (unsigned mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
            const Result r = OpenCompoundFile(path, root, mode);
            EXPECT_EQ(r, STG_E_ACCESSDENIED) << path;
            EXPECT_EQ(r.file().reason, "not a regular file") << path;
        }
        // Both ways of creating must refuse. An atomic replacement would otherwise rename a new
        // file over the node without ever opening it for writing.
        for (unsigned mode : {CreateMode::Replace | CreateMode::Atomic, CreateMode::Replace}) {
            const Result r = CreateCompoundFile(path, mode, root);
            EXPECT_EQ(r, STG_E_ACCESSDENIED) << path;
            EXPECT_EQ(r.file().reason, "not a regular file") << path;
        }
    }
    ::alarm(0);
    ::close(s);
    Storage root;
    const Result opened = OpenCompoundFile(dir.Root().string(), root, OpenMode::ReadOnly);
    EXPECT_EQ(opened, STG_E_ACCESSDENIED);
    // A directory gets the same HRESULT as the nodes above, but is told apart by EISDIR in
    // osError.
    EXPECT_EQ(opened.file().osError, EISDIR);
    const Result created = CreateCompoundFile(dir.Root().string(), CreateMode::Replace | CreateMode::Atomic, root);
    EXPECT_EQ(created, STG_E_ACCESSDENIED);
    EXPECT_EQ(created.file().osError, EISDIR);
    // The refused creations neither replaced one of the three nodes nor left a temporary file
    // beside them.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo", "null", "sock"}));
}

// ---- Read-only opening

TEST(FileSafety, ReadersShareTheFileButNeverWithAWriter)
{
    CTempDir dir;
    const std::string file = dir.Path("a.cfb");
    WriteOldFile(file, "data");
    const std::string bytes = FileBytes(file);
    Storage a, b, writer;
    ASSERT_EQ(OpenCompoundFile(file, a, OpenMode::ReadOnly), S_OK);
    ASSERT_EQ(OpenCompoundFile(file, b, OpenMode::ReadOnly), S_OK);
    EXPECT_EQ(ReadStream(b, u"old"), "data");
    EXPECT_EQ(OpenCompoundFile(file, writer), STG_E_SHAREVIOLATION);
    // An atomic replacement would not write into the open file, only take over its name, yet it is
    // refused as well while readers hold the file.
    EXPECT_EQ(AtomicReplace(file), STG_E_SHAREVIOLATION);
    // No change goes through a read-only handle.
    Stream s, t;
    Storage sub;
    EXPECT_EQ(a.CreateStream(u"new", s), STG_E_ACCESSDENIED);
    EXPECT_EQ(a.CreateStorage(u"new", sub), STG_E_ACCESSDENIED);
    EXPECT_EQ(a.DestroyElement(u"old"), STG_E_ACCESSDENIED);
    ASSERT_EQ(a.OpenStream(u"old", t), S_OK);
    EXPECT_EQ(t.Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(t.SetSize(0), STG_E_ACCESSDENIED);
    // A commit with nothing to write succeeds on a read-only handle; only changes are refused.
    EXPECT_EQ(a.Commit(), S_OK);
    t.Release();
    a.Release();
    b.Release();
    EXPECT_EQ(FileBytes(file), bytes);
    // The writer gets in only now that both readers and the stream opened through one of them are
    // released.
    ASSERT_EQ(OpenCompoundFile(file, writer), S_OK);
    EXPECT_EQ(OpenCompoundFile(file, a, OpenMode::ReadOnly), STG_E_SHAREVIOLATION);
    // The writer still holds the file, yet the answer is the invalid flag and not a share
    // violation: the mode is checked first.
    EXPECT_EQ(OpenCompoundFile(file, a, 4), STG_E_INVALIDFLAG);
}

namespace {

// Runs body in a forked child; its exit status (0 when every check held).
int InChild(const std::function<int()>& body)
{
    pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

} // namespace

TEST(FileSafety, AnotherAccountReadsAFileOfMode0444)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another account";
    CTempDir dir;
    // The other account needs search permission on the directory to reach the file at all.
    ASSERT_EQ(::chmod(dir.Root().c_str(), 0755), 0);
    const std::string file = dir.Path("a.cfb");
    WriteOldFile(file, "shared data");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const int status = InChild([&] {
        // The group goes first, because without root's user id the process could no longer change
        // it. Real, effective and saved ids are all replaced, which cannot be undone; hence the
        // child process.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 10;
        Storage root;
        // Without a mode the file is opened for writing too, which 0444 denies to this account.
        // The same root then serves for the read-only opening.
        const Result opened = OpenCompoundFile(file, root);
        if (opened != STG_E_ACCESSDENIED || opened.file().osError != EACCES) return 11;
        if (OpenCompoundFile(file, root, OpenMode::ReadOnly) != S_OK) return 12;
        Stream s;
        char buf[32] = {};
        std::uint32_t n = 0;
        if (root.OpenStream(u"old", s) != S_OK || s.Read(buf, sizeof buf, &n) != S_OK) return 13;
        return std::string(buf, n) == "shared data" ? 0 : 14;
    });
    EXPECT_EQ(status, 0);
}

TEST(FileSafety, AFileOnAReadOnlyMountIsReadAndNotWritten)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount";
    CTempDir dir, mountPoint;
    const std::string file = dir.Path("a.cfb");
    WriteOldFile(file, "mounted");
    const int status = InChild([&] {
        // The child gets a mount namespace of its own, so its mounts vanish when it exits and need
        // no unmounting.
        if (::unshare(CLONE_NEWNS) != 0) return 20;
        // Where mounts are shared between namespaces, the ones made below would spread to the rest
        // of the system. Making the whole tree private first prevents that.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 21;
        if (::mount(dir.Root().c_str(), mountPoint.Root().c_str(), nullptr, MS_BIND, nullptr) != 0) return 22;
        // A bind mount does not take MS_RDONLY when it is first made; a second call has to remount
        // it read-only.
        if (::mount(nullptr, mountPoint.Root().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return 23;
        const std::string there = mountPoint.Path("a.cfb");
        Storage root;
        // EROFS sets this refusal apart from one for lack of permission, which gives the same
        // HRESULT with EACCES.
        const auto refusedReadOnly = [](const Result& r) {
            return r == STG_E_ACCESSDENIED && r.file().osError == EROFS;
        };
        if (!refusedReadOnly(OpenCompoundFile(there, root))) return 24;
        if (!refusedReadOnly(CreateCompoundFile(mountPoint.Path("new.cfb"), CreateMode::Atomic, root))) return 25;
        if (!refusedReadOnly(AtomicReplace(there))) return 26;
        if (OpenCompoundFile(there, root, OpenMode::ReadOnly) != S_OK) return 27;
        return ReadStream(root, u"old") == "mounted" ? 0 : 28;
    });
    EXPECT_EQ(status, 0);
}

// ---- Why a file does not open

TEST(FileSafety, AFileThatDoesNotLoadSaysWhy)
{
    CTempDir dir;
    const std::string good = dir.Path("good.cfb");
    {
        Storage root;
        ASSERT_EQ(CreateCompoundFile(good, CreateMode::FailIfThere, root), S_OK);
        Model m;
        m["big"].data = Content(9000, 1);
        m["A"].isStorage = true;
        m["A/small"].data = Content(100, 2);
        WriteModel(root, m);
    }
    const std::string bytes = FileBytes(good);
    // Keeps the cuts below meaningful: with more than 4096 bytes, half the file and the file less
    // 1000 bytes both still hold the full 512-byte header.
    ASSERT_GT(bytes.size(), 4096u);
    struct Case {
        std::string name, content, reason;
        HRESULT code;
    };
    // The code depends on whether the header is whole. 300 bytes end inside the 512-byte header
    // and give STG_E_INVALIDHEADER; exactly 512 bytes are a whole header whose sectors are gone,
    // so STG_E_DOCFILECORRUPT, with the same reason "truncated".
    const Case cases[] = {
        {"empty", "", "an empty file", STG_E_INVALIDHEADER},
        {"text", "just some text that is not a compound file\n", "not a compound file", STG_E_INVALIDHEADER},
        {"random", Content(4096, 7), "not a compound file", STG_E_INVALIDHEADER},
        {"header cut", bytes.substr(0, 300), "truncated", STG_E_INVALIDHEADER},
        {"end cut off", bytes.substr(0, bytes.size() - 1000), "truncated", STG_E_DOCFILECORRUPT},
        {"half", bytes.substr(0, bytes.size() / 2), "truncated", STG_E_DOCFILECORRUPT},
        {"header only", bytes.substr(0, 512), "truncated", STG_E_DOCFILECORRUPT},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Path(c.name);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened below.
        std::ofstream(path, std::ios::binary) << c.content;
        Storage root;
        const Result r = OpenCompoundFile(path, root, OpenMode::ReadOnly);
        EXPECT_EQ(r, c.code) << c.name;
        EXPECT_EQ(r.file().reason, c.reason) << c.name;
        // No system call failed here; the refusal comes from the content alone, so no errno may be
        // reported.
        EXPECT_EQ(r.file().osError, 0) << c.name;
    }
}

TEST(FileSafety, TheCommitOfTheLastReleaseIsNotLostSilently)
{
    CTempDir dir;
    const std::string file = dir.Path("direct.cfb");
    Storage root;
    ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    Stream s;
    ASSERT_EQ(root.CreateStream(u"uncommitted", s), S_OK);
    s.Release();
    Result released;
    {
        // Set only after the stream was created, so the change is pending in root and the first
        // write of the closing commit meets the error.
        Faults faults({"pwrite", EIO, 0, false}, false);
        released = root.Release(); // commits, and the commit fails
    }
    EXPECT_TRUE(Failed(released));
    // An explicit Release() hands back the result, with both the errno of the write and a reason
    // naming the closing commit; a destructor could return neither.
    EXPECT_EQ(released.file().osError, EIO);
    EXPECT_EQ(released.file().reason, "commit when the file was closed failed");
}
