// The file layer on Windows: CreateFileW handles kept behind C runtime
// descriptors, LockFileEx over the whole file, positional ReadFile and
// WriteFile, renames by handle that replace only when asked.

#include "cfb/internal/FileIO.h"
#include "cfb/internal/windows/OwnerOnly.h"
#include "cfb/internal/windows/Paths.h"

#include <windows.h>
#include <aclapi.h>
#include <io.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace cfb::internal {

namespace {

HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

HRESULT ErrorToResult(DWORD err, bool writing)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return STG_E_PATHNOTFOUND;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return STG_E_FILEALREADYEXISTS;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_DIRECTORY: return STG_E_ACCESSDENIED;
    case ERROR_TOO_MANY_OPEN_FILES: return STG_E_TOOMANYOPENFILES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return STG_E_INSUFFICIENTMEMORY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return STG_E_MEDIUMFULL;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return STG_E_SHAREVIOLATION;
    default: return writing ? STG_E_WRITEFAULT : STG_E_READFAULT;
    }
}

HRESULT FailError(DWORD err, bool writing) { return Fail(ErrorToResult(err, writing), static_cast<int>(err)); }

bool IsFolder(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

HRESULT OpenError(DWORD err, const std::string& path)
{
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return Fail(ParentFolderExists(path) ? STG_E_FILENOTFOUND : STG_E_PATHNOTFOUND, static_cast<int>(err));
    // Opening a folder as a file is refused as access denied.
    if (err == ERROR_ACCESS_DENIED && IsFolder(LongPath(path)))
        return Fail(STG_E_ACCESSDENIED, ERROR_DIRECTORY);
    return FailError(err, false);
}

// ---- Removing named temporary files on Ctrl+C, Ctrl+Break or the console's closing

constexpr int kSlots = 8;

struct Slot {
    std::atomic<bool> used{false};
    wchar_t path[32768];
};

Slot g_slots[kSlots];
std::once_flag g_handlerInstalled;

BOOL WINAPI RemoveTemporaries(DWORD)
{
    for (Slot& s : g_slots)
        if (s.used.load()) DeleteFileW(s.path);
    // Then the event takes its usual course: the process ends.
    return FALSE;
}

int Register(const std::wstring& path)
{
    if (path.size() >= std::size(g_slots[0].path)) return -1;
    std::call_once(g_handlerInstalled, [] { SetConsoleCtrlHandler(RemoveTemporaries, TRUE); });
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        bool expected = false;
        if (s.used.load()) continue;
        std::memcpy(s.path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        if (s.used.compare_exchange_strong(expected, true)) return i;
    }
    return -1;
}

void Unregister(int& slot)
{
    if (slot < 0) return;
    g_slots[slot].used.store(false);
    slot = -1;
}

// A name beside target that nothing has yet: ".name.XXXXXX".
std::string TemporaryName(const std::string& target)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 random{std::random_device{}()};
    const std::string::size_type slash = target.find_last_of("/\\:");
    std::string name = slash == std::string::npos ? "." + target
                                                  : target.substr(0, slash + 1) + "." + target.substr(slash + 1);
    name += '.';
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    return name;
}

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The files held open only for their lock while a replacement of them is
// written: Windows renames nothing over a file that is open, so publishing
// the replacement closes them first.
std::mutex g_holdersLock;
std::vector<File*> g_lockHolders;

void ForgetHolder(File* file)
{
    std::lock_guard<std::mutex> guard(g_holdersLock);
    std::erase(g_lockHolders, file);
}

} // namespace

// ---- Results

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

// ---- Paths

std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        // "C:name" lies in the drive's current folder.
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    }
    // The root of a drive or of the current drive keeps its separator.
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

bool ParentFolderExists(const std::string& path) { return IsFolder(LongPath(FolderOf(path))); }

PathKind KindOf(const std::string& path)
{
    const DWORD a = GetFileAttributesW(LongPath(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Other;
}

// ---- Opening

HRESULT File::Adopt(int fd, const std::string& path, int lock)
{
    m_fd = fd;
    m_path = path;
    const HANDLE h = Handle(m_fd);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        Close();
        return Fail(STG_E_ACCESSDENIED, 0, "not a regular file");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        const DWORD e = GetLastError();
        Close();
        return FailError(e, false);
    }
    const HRESULT r = Lock(lock);
    if (Failed(r)) {
        Close();
        return r;
    }
    m_size = static_cast<std::uint64_t>(size.QuadPart);
    return S_OK;
}

// lock: 1 shared, 2 exclusive.
HRESULT File::Lock(int operation)
{
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (operation == 2 ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(Handle(m_fd), flags, 0, MAXDWORD, MAXDWORD, &whole)) return S_OK;
    const DWORD e = GetLastError();
    return Fail(e == ERROR_LOCK_VIOLATION || e == ERROR_SHARING_VIOLATION ? STG_E_SHAREVIOLATION : STG_E_LOCKVIOLATION,
                static_cast<int>(e));
}

namespace {

constexpr int kShared = 1;
constexpr int kExclusive = 2;

// A descriptor over a new handle, or -1 with the error in *err.
int OpenHandle(const std::string& path, DWORD access, DWORD disposition, bool ownerOnly, DWORD* err)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    OwnerOnlyDescriptor descriptor;
    if (ownerOnly) {
        if (!descriptor.Build()) {
            *err = GetLastError();
            return -1;
        }
        attributes.lpSecurityDescriptor = descriptor.Get();
    }
    const HANDLE h = CreateFileW(LongPath(path).c_str(), access, kShare, &attributes, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *err = GetLastError();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        *err = ERROR_TOO_MANY_OPEN_FILES;
        CloseHandle(h);
    }
    return fd;
}

constexpr DWORD kWriteAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;

} // namespace

HRESULT File::CreateNew(const std::string& path)
{
    Close();
    m_access = Access::ReadWrite;
    DWORD err = 0;
    const int fd = OpenHandle(path, kWriteAccess, CREATE_NEW, true, &err);
    if (fd < 0) return OpenError(err, path);
    return Adopt(fd, path, kExclusive);
}

HRESULT File::CreateReplace(const std::string& path)
{
    Close();
    m_access = Access::ReadWrite;
    DWORD err = 0;
    const int fd = OpenHandle(path, kWriteAccess, OPEN_ALWAYS, true, &err);
    if (fd < 0) return OpenError(err, path);
    HRESULT r = Adopt(fd, path, kExclusive);
    if (Failed(r)) return r;
    // Only once the lock is ours is another holder's file emptied, and it
    // is left to its owner alone as a new file is.
    FILE_END_OF_FILE_INFO end{};
    OwnerOnlyDescriptor descriptor;
    if (!SetFileInformationByHandle(Handle(m_fd), FileEndOfFileInfo, &end, sizeof end) || !descriptor.Build() ||
        SetSecurityInfo(Handle(m_fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, descriptor.Dacl(), nullptr) != ERROR_SUCCESS) {
        const DWORD e = GetLastError();
        Close();
        return FailError(e, true);
    }
    m_size = 0;
    return S_OK;
}

HRESULT File::CreateTemporary(const std::string& target)
{
    Close();
    m_access = Access::ReadWrite;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(target);
        int slot = Register(LongPath(name));
        if (slot < 0) return Fail(STG_E_TOOMANYOPENFILES, 0, "too many temporary files");
        DWORD err = 0;
        const int fd = OpenHandle(name, kWriteAccess, CREATE_NEW, true, &err);
        if (fd < 0) {
            Unregister(slot); // never remove a file another made under that name
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
            return OpenError(err, target);
        }
        m_slot = slot;
        m_temporary = true;
        return Adopt(fd, name, kExclusive); // on failure Close removes the file
    }
    return Fail(STG_E_FILEALREADYEXISTS, ERROR_FILE_EXISTS);
}

HRESULT File::OpenExisting(const std::string& path, Access access)
{
    Close();
    m_access = access;
    DWORD err = 0;
    const DWORD rights = access == Access::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
    const int fd = OpenHandle(path, rights, OPEN_EXISTING, false, &err);
    if (fd < 0) return OpenError(err, path);
    return Adopt(fd, path, access == Access::ReadOnly ? kShared : kExclusive);
}

HRESULT File::LockExisting(const std::string& path)
{
    Close();
    m_access = Access::ReadOnly;
    DWORD err = 0;
    const int fd = OpenHandle(path, GENERIC_READ | READ_CONTROL, OPEN_EXISTING, false, &err);
    if (fd < 0) return err == ERROR_FILE_NOT_FOUND ? S_OK : OpenError(err, path);
    const HRESULT r = Adopt(fd, path, kExclusive);
    if (Succeeded(r)) {
        std::lock_guard<std::mutex> guard(g_holdersLock);
        g_lockHolders.push_back(this);
    }
    return r;
}

HRESULT File::CopyPermissions(const File& other)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD e = GetSecurityInfo(Handle(other.m_fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor);
    if (e != ERROR_SUCCESS) return FailError(e, false);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    e = SetSecurityInfo(Handle(m_fd), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return e == ERROR_SUCCESS ? S_OK : FailError(e, true);
}

// ---- Publishing

HRESULT File::Publish(const std::string& target, bool replace)
{
    if (!m_temporary) return Fail(STG_E_INVALIDFUNCTION, 0);
    // Renamed through its own handle: no other program can take the file
    // between the check for the target and the rename.
    const std::wstring to = FullPath(target);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.c_str(), to.size() * sizeof(wchar_t));
    if (replace) {
        std::vector<File*> holders;
        {
            std::lock_guard<std::mutex> guard(g_holdersLock);
            for (File* f : g_lockHolders)
                if (FullPath(f->Path()) == to) holders.push_back(f);
        }
        for (File* f : holders) f->Close();
    }
    if (!SetFileInformationByHandle(Handle(m_fd), FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
        const DWORD e = GetLastError();
        // On failure the temporary name stays registered; Close removes it.
        return FailError(e, true);
    }
    Unregister(m_slot);
    m_path = target;
    m_temporary = false;
    return S_OK;
}

HRESULT File::PublishOver(File& open)
{
    if (!m_temporary) return Fail(STG_E_INVALIDFUNCTION, 0);
    const std::string target = open.Path();
    const Access mode = open.Mode();
    open.Close();
    const HRESULT h = Publish(target, true);
    if (Failed(h)) {
        // The old file is still under its name: take it back, and report the
        // rename's failure rather than the reopening's.
        const FileFailure cause = LastFailure();
        open.OpenExisting(target, mode);
        LastFailure() = cause;
    }
    return h;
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
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        const DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
        if (!ReadFile(Handle(m_fd), p, want, &n, &at)) {
            const DWORD e = GetLastError();
            if (e != ERROR_HANDLE_EOF) return FailError(e, false);
            n = 0;
        }
        if (n == 0) {
            std::memset(p, 0, len);
            return S_OK;
        }
        p += n;
        len -= n;
        offset += n;
    }
    return S_OK;
}

HRESULT File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t len)
{
    if (m_access == Access::ReadOnly) return Fail(STG_E_ACCESSDENIED, ERROR_ACCESS_DENIED);
    auto* p = static_cast<const std::uint8_t*>(buffer);
    while (len > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        const DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
        if (!WriteFile(Handle(m_fd), p, want, &n, &at)) return FailError(GetLastError(), true);
        if (n == 0) return Fail(STG_E_WRITEFAULT, 0, "nothing written");
        p += n;
        len -= n;
        offset += n;
        if (offset > m_size) m_size = offset;
    }
    return S_OK;
}

HRESULT File::Extend(std::uint64_t size)
{
    if (size <= m_size) return S_OK;
    if (m_access == Access::ReadOnly) return Fail(STG_E_ACCESSDENIED, ERROR_ACCESS_DENIED);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(Handle(m_fd), FileEndOfFileInfo, &end, sizeof end))
        return FailError(GetLastError(), true);
    m_size = size;
    return S_OK;
}

HRESULT File::Sync() { return FlushFileBuffers(Handle(m_fd)) ? S_OK : FailError(GetLastError(), true); }

void File::Close()
{
    ForgetHolder(this);
    if (m_fd >= 0) {
        _close(m_fd); // closing the handle drops the lock
        // A named temporary file goes whether or not the close succeeded.
        if (m_temporary && m_slot >= 0) DeleteFileW(LongPath(m_path).c_str());
        Unregister(m_slot);
    }
    m_fd = -1;
    m_size = 0;
    m_path.clear();
    m_temporary = false;
}

} // namespace cfb::internal

