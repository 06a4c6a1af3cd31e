#include "cfb/internal/FileIO.h"
#include "cfb/internal/posix/SystemCalls.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace cfb::internal {

// ---- System calls

namespace {

int OpenCall(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RenameNoReplaceCall(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

const SystemCalls kRealCalls = {
    OpenCall, ::pread,  ::pwrite, ::ftruncate, ::fsync,  ::fstat,  ::fchmod, ::fchown,
    ::flock,  ::close,  ::lstat,  ::rename,    RenameNoReplaceCall, ::linkat, ::unlink,
};

SystemCalls g_calls = kRealCalls;

SystemCalls& Sys() { return g_calls; }

// Runs a call again while a signal interrupts it.
template <class F>
auto Retry(F call)
{
    decltype(call()) r;
    do r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

SystemCalls& SystemCalls::Get() { return g_calls; }
void SystemCalls::Reset() { g_calls = kRealCalls; }

// ---- Results

HRESULT ErrnoToResult(int err, bool writing)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return STG_E_PATHNOTFOUND;
    case EEXIST: return STG_E_FILEALREADYEXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return STG_E_MEDIUMFULL;
    case EWOULDBLOCK: return STG_E_SHAREVIOLATION;
    default: return writing ? STG_E_WRITEFAULT : STG_E_READFAULT;
    }
}

FileFailure& LastFailure()
{
    thread_local FileFailure detail;
    return detail;
}

HRESULT Fail(HRESULT h, int osError, std::string reason)
{
    FileFailure& d = LastFailure();
    d.osError = osError;
    d.reason = std::move(reason);
    return h;
}

static HRESULT FailErrno(int err, bool writing) { return Fail(ErrnoToResult(err, writing), err); }

// ---- Paths

std::string FolderOf(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool ParentFolderExists(const std::string& path)
{
    struct stat st;
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathKind KindOf(const std::string& path)
{
    struct stat st;
    if (Retry([&] { return Sys().lstat(path.c_str(), &st); }) != 0) return PathKind::Missing;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

static HRESULT OpenError(int err, const std::string& path)
{
    if (err == ENOENT) return Fail(ParentFolderExists(path) ? STG_E_FILENOTFOUND : STG_E_PATHNOTFOUND, err);
    // What a socket, or a device without its driver, gives on open.
    if (err == ENXIO) return Fail(STG_E_ACCESSDENIED, err, "not a regular file");
    return FailErrno(err, false);
}

// A name beside target that nothing has yet: ".name.XXXXXX".
static std::string TemporaryName(const std::string& target)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 random{std::random_device{}()};
    std::string::size_type slash = target.find_last_of('/');
    std::string name = slash == std::string::npos ? "." + target
                                                  : target.substr(0, slash + 1) + "." + target.substr(slash + 1);
    name += '.';
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    return name;
}

static void SyncFolder(const std::string& path)
{
    int fd = Retry([&] { return Sys().open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd >= 0) {
        Retry([&] { return Sys().fsync(fd); });
        Sys().close(fd);
    }
}

// ---- Removing named temporary files on a terminating signal

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kSlots = 8;

struct Slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
Slot g_slots[kSlots];
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount] = {};
int g_registered = 0;

extern "C" void RemoveTemporaries(int sig)
{
    const int saved = errno;
    for (Slot& s : g_slots)
        if (s.used.load()) ::unlink(s.path);
    // Then the signal takes the course it would have taken without us.
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);
    errno = saved;
}

// Holds the terminating signals back in this thread while a name is made or
// removed together with its cleanup entry.
class SignalBlock {
public:
    SignalBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t m_old;
};

// With the signals blocked: an entry for path, or -1 when none is free.
int Register(const std::string& path)
{
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        if (s.used.load()) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.used.store(true);
        if (g_registered++ == 0) {
            // Only signals that would end the process untouched are taken
            // over; one the program handles or ignores is left alone.
            for (int k = 0; k < kSignalCount; ++k) {
                struct sigaction current;
                ::sigaction(kSignals[k], nullptr, &current);
                g_installed[k] = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
                if (!g_installed[k]) continue;
                g_previous[k] = current;
                struct sigaction ours = {};
                ours.sa_handler = RemoveTemporaries;
                sigemptyset(&ours.sa_mask);
                for (int sig : kSignals) sigaddset(&ours.sa_mask, sig);
                ::sigaction(kSignals[k], &ours, nullptr);
            }
        }
        return i;
    }
    return -1;
}

// With the signals blocked.
void Unregister(int& slot)
{
    if (slot < 0) return;
    g_slots[slot].used.store(false);
    slot = -1;
    if (--g_registered == 0)
        for (int k = 0; k < kSignalCount; ++k)
            if (g_installed[k]) ::sigaction(kSignals[k], &g_previous[k], nullptr);
}

} // namespace

// ---- Opening

HRESULT File::Adopt(int fd, const std::string& path, int lock)
{
    m_fd = fd;
    m_path = path;
    struct stat st;
    if (Sys().fstat(m_fd, &st) != 0) {
        int e = errno;
        Close();
        return FailErrno(e, false);
    }
    if (S_ISDIR(st.st_mode)) {
        Close();
        return Fail(STG_E_ACCESSDENIED, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        Close();
        return Fail(STG_E_ACCESSDENIED, 0, "not a regular file");
    }
    HRESULT h = Lock(lock);
    if (Failed(h)) {
        Close();
        return h;
    }
    m_size = std::uint64_t(st.st_size);
    return S_OK;
}

HRESULT File::Lock(int operation)
{
    if (Retry([&] { return Sys().flock(m_fd, operation | LOCK_NB); }) == 0) return S_OK;
    int e = errno;
    return Fail(e == EWOULDBLOCK ? STG_E_SHAREVIOLATION : STG_E_LOCKVIOLATION, e);
}

// O_NONBLOCK keeps the open of a FIFO or device from waiting; Adopt then
// refuses it. On a regular file the flag changes nothing.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

HRESULT File::CreateNew(const std::string& path)
{
    Close();
    m_access = Access::ReadWrite;
    int fd = Retry([&] { return Sys().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600); });
    if (fd < 0) return OpenError(errno, path);
    return Adopt(fd, path, LOCK_EX);
}

HRESULT File::CreateReplace(const std::string& path)
{
    Close();
    m_access = Access::ReadWrite;
    int fd = Retry([&] { return Sys().open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600); });
    if (fd < 0) return OpenError(errno, path);
    HRESULT h = Adopt(fd, path, LOCK_EX);
    if (Failed(h)) return h;
    // Only once the lock is ours is another holder's file emptied.
    if (Retry([&] { return Sys().ftruncate(m_fd, 0); }) != 0 || Retry([&] { return Sys().fchmod(m_fd, 0600); }) != 0) {
        int e = errno;
        Close();
        return FailErrno(e, true);
    }
    m_size = 0;
    return S_OK;
}

HRESULT File::CreateTemporary(const std::string& target)
{
    Close();
    m_access = Access::ReadWrite;
    const std::string folder = FolderOf(target);
    int fd = Retry([&] { return Sys().open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (fd >= 0) {
        HRESULT h = Adopt(fd, std::string(), LOCK_EX);
        if (Succeeded(h)) m_temporary = true;
        return h;
    }
    // File systems without unnamed files refuse with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return OpenError(errno, target);

    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(target);
        SignalBlock block;
        int slot = Register(name);
        if (slot < 0) return Fail(STG_E_TOOMANYOPENFILES, 0, "too many temporary files");
        fd = Retry([&] { return Sys().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600); });
        if (fd < 0) {
            const int e = errno;
            Unregister(slot); // never remove a file another made under that name
            if (e == EEXIST) continue;
            return OpenError(e, target);
        }
        m_slot = slot;
        m_temporary = true;
        return Adopt(fd, name, LOCK_EX); // on failure Close removes the file
    }
    return Fail(STG_E_FILEALREADYEXISTS, EEXIST);
}

HRESULT File::OpenExisting(const std::string& path, Access access)
{
    Close();
    m_access = access;
    const int mode = access == Access::ReadOnly ? O_RDONLY : O_RDWR;
    int fd = Retry([&] { return Sys().open(path.c_str(), mode | kOpenFlags, 0); });
    if (fd < 0) return OpenError(errno, path);
    return Adopt(fd, path, access == Access::ReadOnly ? LOCK_SH : LOCK_EX);
}

HRESULT File::LockExisting(const std::string& path)
{
    Close();
    m_access = Access::ReadOnly;
    int fd = Retry([&] { return Sys().open(path.c_str(), O_RDONLY | kOpenFlags, 0); });
    if (fd < 0) return errno == ENOENT ? S_OK : OpenError(errno, path);
    return Adopt(fd, path, LOCK_EX);
}

HRESULT File::CopyPermissions(const File& other)
{
    struct stat st;
    if (Sys().fstat(other.m_fd, &st) != 0) return FailErrno(errno, false);
    // The group only where the process may give it; the mode bits always.
    // Set-id and sticky bits are not carried over onto a data file.
    Retry([&] { return Sys().fchown(m_fd, uid_t(-1), st.st_gid); });
    if (Retry([&] { return Sys().fchmod(m_fd, st.st_mode & 0777); }) != 0) return FailErrno(errno, true);
    return S_OK;
}

// ---- Publishing

// A rename replaces a file whatever holds it open.
HRESULT File::PublishOver(File& open) { return Publish(open.Path(), true); }

HRESULT File::Publish(const std::string& target, bool replace)
{
    if (!m_temporary) return Fail(STG_E_INVALIDFUNCTION, 0);
    if (m_path.empty()) {
        // An unnamed file gets its first name by a link; a link never
        // replaces, so a replacement goes through a name of its own and a rename.
        const std::string procPath = "/proc/self/fd/" + std::to_string(m_fd);
        auto link = [&](const std::string& to) {
            int r = Retry([&] { return Sys().linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW); });
            if (r != 0 && errno == ENOENT) // no /proc: the direct form, which needs privilege
                r = Retry([&] { return Sys().linkat(m_fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH); });
            return r;
        };
        if (!replace) {
            if (link(target) != 0) return FailErrno(errno, true);
        } else {
            for (int attempt = 0;; ++attempt) {
                const std::string name = TemporaryName(target);
                SignalBlock block;
                int slot = Register(name);
                if (slot < 0) return Fail(STG_E_TOOMANYOPENFILES, 0, "too many temporary files");
                if (link(name) != 0) {
                    const int e = errno;
                    Unregister(slot);
                    if (e == EEXIST && attempt < 100) continue;
                    return FailErrno(e, true);
                }
                m_slot = slot;
                m_path = name;
                break;
            }
        }
    }
    if (!m_path.empty()) {
        SignalBlock block;
        int r;
        if (replace) {
            r = Retry([&] { return Sys().rename(m_path.c_str(), target.c_str()); });
        } else {
            // Never over a file that appeared meanwhile.
            r = Retry([&] { return Sys().renameNoReplace(m_path.c_str(), target.c_str()); });
            if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
                r = Retry([&] { return Sys().linkat(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), 0); });
                if (r == 0) Retry([&] { return Sys().unlink(m_path.c_str()); });
            }
        }
        // On failure the temporary name stays registered; Close removes it.
        if (r != 0) return FailErrno(errno, true);
        Unregister(m_slot);
    }
    m_path = target;
    m_temporary = false;
    SyncFolder(target);
    return S_OK;
}

// ---- Data

HRESULT File::ReadAt(std::uint64_t offset, void* buffer, std::size_t len)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (len > 0) {
        if (offset >= m_size) {
            std::memset(p, 0, len);
            return S_OK;
        }
        ssize_t n = Retry([&] { return Sys().pread(m_fd, p, len, off_t(offset)); });
        if (n < 0) return FailErrno(errno, false);
        if (n == 0) {
            std::memset(p, 0, len);
            return S_OK;
        }
        p += n;
        len -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return S_OK;
}

HRESULT File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t len)
{
    if (m_access == Access::ReadOnly) return Fail(STG_E_ACCESSDENIED, EBADF);
    auto* p = static_cast<const std::uint8_t*>(buffer);
    while (len > 0) {
        // A short write is continued; only an error ends the loop.
        ssize_t n = Retry([&] { return Sys().pwrite(m_fd, p, len, off_t(offset)); });
        if (n < 0) return FailErrno(errno, true);
        if (n == 0) return Fail(STG_E_WRITEFAULT, 0, "nothing written");
        p += n;
        len -= std::size_t(n);
        offset += std::uint64_t(n);
        if (offset > m_size) m_size = offset;
    }
    return S_OK;
}

HRESULT File::Extend(std::uint64_t size)
{
    if (size <= m_size) return S_OK;
    if (m_access == Access::ReadOnly) return Fail(STG_E_ACCESSDENIED, EBADF);
    if (Retry([&] { return Sys().ftruncate(m_fd, off_t(size)); }) != 0) return FailErrno(errno, true);
    m_size = size;
    return S_OK;
}

HRESULT File::Sync()
{
    return Retry([&] { return Sys().fsync(m_fd); }) == 0 ? S_OK : FailErrno(errno, true);
}

void File::Close()
{
    if (m_fd >= 0) {
        SignalBlock block;
        // A named temporary file goes whether or not the close succeeds.
        if (m_temporary && m_slot >= 0) Retry([&] { return Sys().unlink(m_path.c_str()); });
        Unregister(m_slot);
        Sys().close(m_fd); // closing drops the lock; on Linux the descriptor is gone even on EINTR
    }
    m_fd = -1;
    m_size = 0;
    m_path.clear();
    m_temporary = false;
}

} // namespace cfb::internal

