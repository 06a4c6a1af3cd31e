/*
 * Keeps a backup in a compound file: a sub-storage for each storage name, a stream for each unit,
 * and a root record that lists the names. CStructuredStorage holds the open storages as a stack
 * with the root at the bottom; CComStorage moves along it before it opens or creates a stream. The
 * first write starts a backup, the first read a restore, and neither may begin while the other is
 * under way. FinishBackup writes the list, commits and completes the file. The Inspect methods
 * need InspectOpen first and return failures in a TInspection instead of throwing.
 */
#include "storage/ComStorage.h"

#include <bit>

#include "platform/Process.h"
#include "storage/BackupFormat.h"
#include "storage/FileFailure.h"
#include "support/ComError.h"
#include "support/Console.h"
#include "support/Guard.h"
#include "support/Strings.h"
#include "support/Text.h"

// ---- ServiceUtils::CStructuredStorage

namespace ServiceUtils {

CStructuredStorage::~CStructuredStorage() { Close(); }

// Popping from the back releases the deepest storage first and the root last. m_opened is not
// reset, so it keeps counting across files.
void CStructuredStorage::Close()
{
    while (!m_storages.empty()) m_storages.pop_back();
    m_path.clear();
}

cfb::Result CStructuredStorage::Create(const std::u16string& path, std::uint32_t mode, bool publishOnComplete)
{
    Close();
    // Without STGM_CREATE a file already at the path makes the call fail instead of being
    // replaced.
    unsigned flags = (mode & STGM_CREATE) ? cfb::CreateMode::Replace : cfb::CreateMode::FailIfThere;
    if (publishOnComplete) flags |= cfb::CreateMode::Atomic;
    cfb::Storage root;
    // A mode bit other than these three is refused before the file system is touched, though the
    // container open before is closed by then.
    if (mode & ~(STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE)) return cfb::STG_E_INVALIDFLAG;
    cfb::Result r = cfb::CreateCompoundFile(torva::to_utf8(path), flags, root);
    if (cfb::Failed(r)) return r;
    // The root is pushed only on success, so after a failure the stack is empty and the path is
    // cleared.
    m_storages.push_back(std::move(root));
    m_path = path;
    return r;
}

cfb::Result CStructuredStorage::Open(const std::u16string& path)
{
    Close();
    cfb::Storage root;
    // Only read: a file one may not write, or on a read-only mount, opens too;
    // the shared lock still keeps a writer out.
    cfb::Result r = cfb::OpenCompoundFile(torva::to_utf8(path), root, cfb::OpenMode::ReadOnly);
    if (cfb::Failed(r)) return r;
    m_storages.push_back(std::move(root));
    m_path = path;
    return r;
}

// The new storage is made inside the one on top and becomes the top itself. To get a sub-storage
// of the root, call PopToRoot first. A failure leaves the stack as it was.
cfb::Result CStructuredStorage::CreateSubStorage(const std::u16string& name)
{
    if (m_storages.empty()) return cfb::E_POINTER;
    cfb::Storage s;
    cfb::Result r = m_storages.back().CreateStorage(name, s);
    if (cfb::Failed(r)) return r;
    m_storages.push_back(std::move(s));
    ++m_opened;
    return r;
}

cfb::Result CStructuredStorage::OpenSubStorage(const std::u16string& name)
{
    if (m_storages.empty()) return cfb::E_POINTER;
    cfb::Storage s;
    cfb::Result r = m_storages.back().OpenStorage(name, s);
    if (cfb::Failed(r)) return r;
    m_storages.push_back(std::move(s));
    // Counts each sub-storage opened or created. CComStorage compares this count to learn whether
    // the stack has moved since it last looked.
    ++m_opened;
    return r;
}

cfb::Result CStructuredStorage::CreateStream(const std::u16string& name, cfb::Stream& stream)
{
    // Released first, so the caller's stream does not keep an earlier handle when the call fails.
    stream.Release();
    if (m_storages.empty()) return cfb::E_POINTER;
    return m_storages.back().CreateStream(name, stream);
}

// Leaves the root open, and does nothing when no file is open.
void CStructuredStorage::PopToRoot()
{
    while (m_storages.size() > 1) m_storages.pop_back();
}

// With no file open this is a default-made handle, so the methods that go through Top need no
// check of the stack.
cfb::Storage CStructuredStorage::Top() const { return m_storages.empty() ? cfb::Storage() : m_storages.back(); }

cfb::Result CStructuredStorage::OpenStream(const std::u16string& name, cfb::Stream& stream)
{
    stream.Release();
    return Top().OpenStream(name, stream);
}

cfb::Result CStructuredStorage::EnumElements(std::vector<cfb::ElementInfo>& elements)
{
    return Top().EnumElements(elements);
}

// Acts on the top of the stack, so call PopToRoot first to commit the root. Complete goes to the
// root at any depth.
cfb::Result CStructuredStorage::Commit() { return Top().Commit(); }

cfb::Result CStructuredStorage::Complete()
{
    if (m_storages.empty()) return cfb::E_POINTER;
    return m_storages.front().Complete();
}

} // namespace ServiceUtils

// ---- bcp::CComStorage

namespace bcp {

// oddByte may be null. Otherwise it is set on every call: 5 bytes give true, 4 give false.
std::u16string StreamText(const unsigned char* bytes, std::size_t size, bool* oddByte)
{
    if (oddByte) *oddByte = size % 2 != 0;
    return torva::from_utf16le({bytes, size});
}

// Names are equal when the container library's own ordering finds no difference, which need not be
// the same as ==.
bool SameElementName(const std::u16string& a, const std::u16string& b) { return cfb::CompareNames(a, b) == 0; }

std::u16string TInspection::Error() const { return torva::from_utf8(cfb::DescribeError(code)); }

namespace {

constexpr char kSource[] = "ComStorage";
constexpr std::uint32_t kCreateRewrite = ServiceUtils::STGM_CREATE | ServiceUtils::STGM_SHARE_EXCLUSIVE |
                                         ServiceUtils::STGM_READWRITE; // 0x1012
constexpr std::uint32_t kCreateNew = ServiceUtils::STGM_SHARE_EXCLUSIVE | ServiceUtils::STGM_READWRITE; // 0x12
constexpr std::uint32_t kReadBufferSize = 2048;

// The console texts of this container go to the tool's console.
void ConsoleText(const char* text) { bcp::ConsoleWriteA(text); }

// The source line is the caller's, so every failure names the line it was
// raised at (a builtin both compilers have: the fuzz build's clang lacks
// std::source_location).
// A failure whose cause the user is told carries it in its exception.
template <class TThrow>
[[noreturn]] void ThrowWithCause(std::string cause, TThrow&& thrower)
{
    // The exception is caught by reference and rethrown with a bare throw, so it keeps its own
    // type and only gains the cause. An exception that is not a torva::CException passes through
    // without one.
    try {
        thrower();
    } catch (torva::CException& e) {
        e.SetCause(std::move(cause));
        throw;
    }
    std::abort(); // thrower always throws
}

[[noreturn]] void ThrowSystem(cfb::HRESULT code, const char* function, std::string cause = {},
                              int line = __builtin_LINE())
{
    ThrowWithCause(std::move(cause), [&] {
        torva::Guard::ThrowSystemException(std::uint32_t(code), torva::TSourcePair{"SourceFile", kSource},
                                           torva::TSourcePair{"SourceLine", line},
                                           torva::TSourcePair{"SourceFunction", function});
    });
}

} // namespace

CComStorage::CComStorage(std::u16string path, bool rewrite, SmartPtr<torva::ITraceService> trace)
    : m_storage(std::make_unique<ServiceUtils::CStructuredStorage>()),
      m_path(std::move(path)),
      m_rewrite(rewrite),
      m_trace(std::move(trace))
{
}

void CComStorage::TraceDamage(const char* function, const std::string& detail) const
{
    // A failure without a detail, or a container without a trace service, leaves no trace.
    if (m_trace && !detail.empty())
        m_trace->TraceW(torva::TRC_WARNING, u"[bcp::%s] damaged file: %s", torva::from_utf8(function),
                        torva::from_utf8(detail));
}

// action is a bare verb such as "open" or "write", since it is set into "cannot ... backup file".
std::string CComStorage::FailureCause(const char* action, const cfb::Result& failure) const
{
    return std::string("cannot ") + action + " backup file \u00AB" + torva::to_utf8(m_path) +
           "\u00BB: " + DescribeFileFailure(failure, failure.file(), failure.detail());
}

// Uses the stream up: it is released whether or not the write succeeds, so the caller cannot write
// to it again.
void CComStorage::Write2Stream(cfb::Stream& stream, const std::u16string& text)
{
    if (!stream) throw torva::_com_error(cfb::E_POINTER);
    // UTF-16 little-endian code units: no byte-order mark, no terminator. On
    // a little-endian machine the text's own bytes are that form.
    cfb::Result h;
    if constexpr (std::endian::native == std::endian::little) {
        h = stream.Write(text.data(), std::uint32_t(text.size() * 2), nullptr);
    } else {
        std::string bytes(text.size() * 2, '\0');
        // The low byte goes first: U+0041 becomes 41 00 on a big-endian machine too.
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes[2 * i] = char(text[i] & 0xFF);
            bytes[2 * i + 1] = char(text[i] >> 8);
        }
        h = stream.Write(bytes.data(), std::uint32_t(bytes.size()), nullptr);
    }
    // The release comes before the check, so the stream is let go even when the failure throws.
    stream.Release();
    if (cfb::Failed(h)) ThrowSystem(h, "Write2Stream", FailureCause("write", h));
}

std::u16string CComStorage::ReadStream(cfb::Stream& stream)
{
    unsigned char buffer[kReadBufferSize] = {};
    std::string bytes;
    std::uint32_t n = 0;
    cfb::Result h = stream.Read(buffer, kReadBufferSize, &n);
    while (cfb::Succeeded(h) && n > 0) {
        bytes.append(reinterpret_cast<const char*>(buffer), n);
        // A read that does not fill the buffer is the last one. A stream of 5000 bytes takes reads
        // of 2048, 2048 and 904; one of 4096 takes two full reads and a third that returns 0 and
        // ends the loop.
        if (n < kReadBufferSize) break;
        h = stream.Read(buffer, kReadBufferSize, &n);
    }
    if (cfb::Failed(h)) {
        TraceDamage("CComStorage::ReadStream", h.detail());
        ThrowSystem(h, "ReadStream", FailureCause("read", h));
    }
    // Reached only on success. After a throw the handle stays in the caller's object and goes when
    // that does.
    stream.Release();
    return StreamText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void CComStorage::InitializeBackup()
{
    // The last argument asks for a file that gets its name only on Complete, so a backup that
    // breaks off does not show up at m_path.
    const cfb::Result created = m_storage->Create(m_path, m_rewrite ? kCreateRewrite : kCreateNew, true);
    if (cfb::Succeeded(created)) {
        // Set only once the file is made, so after a failure the next write tries to create it
        // again.
        m_backupStarted = true;
        return;
    }
    const cfb::HRESULT code = created.code();
    std::string cause = FailureCause("create", created);
    // A path that does not exist is raised as an argument error that names the path; other
    // failures go out as system errors with their code.
    if (code == cfb::STG_E_PATHNOTFOUND)
        ThrowWithCause(std::move(cause), [&] {
            torva::Guard::ThrowArgumentException(m_path, u"Incorrect path for backup file: " + m_path,
                                                 GUARD_SOURCE(kSource, "CComStorage::InitializeBackup"));
        });
    ThrowSystem(code, "CComStorage::InitializeBackup", std::move(cause));
}

void CComStorage::InitializeRestore()
{
    if (const cfb::Result opened = m_storage->Open(m_path); cfb::Failed(opened)) {
        TraceDamage("CComStorage::InitializeRestore", opened.detail());
        ThrowWithCause(FailureCause("open", opened), [&] {
            torva::Guard::ThrowInvalidOperationException(u"Backup file restore",
                                                         u"Failed to open fail \u00AB" + m_path + u"\u00BB",
                                                         GUARD_SOURCE(kSource, "CComStorage::InitializeRestore"));
        });
    }
    std::u16string names = ReadAdditionalInfo();
    m_storageNames.clear();
    torva::divide_string(names, m_storageNames, backup_format::kStorageNameSeparator);
    for (const std::u16string& name : m_storageNames) m_storage->OpenSubStorage(name);
    // Set last, so if reading the name list throws, the next call opens the file afresh.
    m_restoreStarted = true;
}

void CComStorage::InitBackupIfNeeded()
{
    // This check comes before the file is created, because creating it would first close the
    // container the restore reads from.
    if (m_restoreStarted)
        torva::Guard::ThrowInvalidOperationException(u"Backup Initialization", u"Restore in progress",
                                                     GUARD_SOURCE(kSource, "CComStorage::InitBackupIfNeeded"));
    if (!m_backupStarted) InitializeBackup();
}

void CComStorage::InitRestoreIfNeeded()
{
    // Opening for a restore would close the container the backup is still writing, so a started
    // backup is refused.
    if (m_backupStarted)
        torva::Guard::ThrowInvalidOperationException(u"Restore Initialization", u"Backup in progress",
                                                     GUARD_SOURCE(kSource, "CComStorage::InitRestoreIfNeeded"));
    if (!m_restoreStarted) InitializeRestore();
}

std::u16string CComStorage::ReadAdditionalInfo()
{
    // The record lies in the root, so a sub-storage left open on the stack has to go first.
    m_storage->PopToRoot();
    cfb::Stream stream;
    if (const cfb::Result opened = m_storage->OpenStream(backup_format::kStorageNamesRecord, stream);
        cfb::Failed(opened)) {
        TraceDamage("CComStorage::ReadAdditionalInfo", opened.detail());
        return u"ReadAdditionalInfo failed!";
    }
    return ReadStream(stream);
}

void CComStorage::WriteAdditionalInfo()
{
    // Creates the file if no unit was written before, so a backup without units still gets one,
    // with an empty name list.
    InitBackupIfNeeded();
    m_storage->PopToRoot();
    std::u16string names;
    for (const std::u16string& name : m_storageNames) names += name + backup_format::kStorageNameSeparator;
    // Each name brought a separator with it, so the last one is cut off: A and B are stored as A,
    // separator, B.
    if (!names.empty()) names.pop_back();
    cfb::Stream stream;
    if (const cfb::Result r = m_storage->CreateStream(backup_format::kStorageNamesRecord, stream); cfb::Failed(r)) {
        ThrowSystem(r, "CComStorage::WriteAdditionalInfo", FailureCause("write", r));
    }
    Write2Stream(stream, names);
}

// True when the name is new. BackupUnit relies on this to choose between creating and opening the
// sub-storage, so the list must hold exactly the names whose storages exist.
bool CComStorage::AddStorageName(const std::u16string& name)
{
    for (const std::u16string& n : m_storageNames)
        if (n == name) return false;
    m_storageNames.push_back(name);
    return true;
}

void CComStorage::BackupUnit(const std::u16string& data, const std::u16string& storageName,
                             const std::u16string& streamName)
{
    InitBackupIfNeeded();
    const bool isNew = AddStorageName(storageName);
    // The stack still holds the sub-storage of the unit before; without this the next one would be
    // looked for inside it.
    m_storage->PopToRoot();
    const cfb::Result opened =
        isNew ? m_storage->CreateSubStorage(storageName) : m_storage->OpenSubStorage(storageName);
    if (cfb::Failed(opened)) {
        // The name is not kept when its storage was never made.
        if (isNew) m_storageNames.pop_back();
        ThrowSystem(opened, "CComStorage::BackupUnit", FailureCause("write", opened));
    }
    cfb::Stream stream;
    if (const cfb::Result r = m_storage->CreateStream(streamName, stream); cfb::Failed(r)) {
        ThrowSystem(r, "CComStorage::BackupUnit", FailureCause("write", r));
    }
    Write2Stream(stream, data);
    // The file has no name until Complete commits and publishes it, so a
    // commit per unit would make nothing more durable; units are committed
    // in batches, which bounds the changed table sectors held in memory.
    // A commit that fails loses units: that is an error, not a success.
    if (++m_uncommittedUnits < kUnitsPerCommit) return;
    // WriteBackupInfo and FinishBackup zero this count too, as they commit on their own.
    m_uncommittedUnits = 0;
    if (const cfb::Result r = m_storage->Commit(); cfb::Failed(r)) {
        ThrowSystem(r, "CComStorage::BackupUnit", FailureCause("write", r));
    }
    // The units' texts and the entries they came from are allocated by
    // other threads than the one that frees them, so free memory gathers in
    // every arena of the allocator; given back at each commit, the resident
    // size stays where a few batches put it instead of creeping up with the
    // units written.
    platform::ReleaseFreeMemory();
}

void CComStorage::WriteBackupInfo(const std::u16string& streamName, const std::u16string& data)
{
    InitBackupIfNeeded();
    m_storage->PopToRoot();
    cfb::Stream stream;
    if (const cfb::Result r = m_storage->CreateStream(streamName, stream); cfb::Failed(r)) {
        ThrowSystem(r, "CComStorage::WriteBackupInfo", FailureCause("write", r));
    }
    Write2Stream(stream, data);
    // The commit below is made from the root and starts a new batch, so units counted before it
    // need not bring the next commit forward.
    m_uncommittedUnits = 0;
    if (const cfb::Result r = m_storage->Commit(); cfb::Failed(r)) {
        ThrowSystem(r, "CComStorage::WriteBackupInfo", FailureCause("write", r));
    }
}

std::u16string CComStorage::ReadBackupInfo(const std::u16string& streamName)
{
    InitRestoreIfNeeded();
    m_storage->PopToRoot();
    cfb::Stream stream;
    if (const cfb::Result opened = m_storage->OpenStream(streamName, stream); cfb::Failed(opened)) {
        TraceDamage("CComStorage::ReadBackupInfo", opened.detail());
        // A file without the record is explained once for each container. A further missing record
        // returns the same text and prints nothing, while other failures are printed each time.
        if (opened.code() == cfb::STG_E_FILENOTFOUND && !m_notedNotBackup) {
            m_notedNotBackup = true;
            ConsoleExplainA("\u00AB" + torva::to_utf8(m_path) + "\u00BB is not a backup file: it has no \"" +
                                torva::to_utf8(streamName) + "\" record",
                            torva::TRC_ERROR);
        } else if (opened.code() != cfb::STG_E_FILENOTFOUND) {
            // Nothing is thrown here: the caller gets a text it does not take for the record's.
            ConsoleExplainA(FailureCause("read", opened), torva::TRC_ERROR);
        }
        return u"ReadBackupInfo failed!";
    }
    return ReadStream(stream);
}

std::vector<std::u16string> CComStorage::RestoreUnits(const std::u16string& storageName)
{
    InitRestoreIfNeeded();
    return RestoreUncheckedUnits(storageName);
}

std::u16string CComStorage::RestoreUnit(const std::u16string& storageName, const std::u16string& streamName)
{
    InitRestoreIfNeeded();
    return RestoreUncheckedUnit(storageName, streamName);
}

// Expects the container to be open already, which RestoreUnits sees to.
std::vector<std::u16string> CComStorage::RestoreUncheckedUnits(const std::u16string& storageName)
{
    std::vector<std::u16string> texts;
    m_storage->PopToRoot();
    std::vector<cfb::ElementInfo> elements;
    cfb::Result r = m_storage->OpenSubStorage(storageName);
    if (cfb::Succeeded(r)) r = m_storage->EnumElements(elements);
    if (cfb::Failed(r)) {
        TraceDamage("CComStorage::RestoreUncheckedUnits", r.detail());
        ThrowSystem(r, "CComStorage::RestoreUncheckedUnits");
    }
    for (const cfb::ElementInfo& e : elements) {
        cfb::Stream stream;
        // An element that does not open as a stream is traced and left out, so fewer texts than
        // elements may come back. A stream that opens but fails while being read throws instead,
        // and the texts gathered so far are lost.
        if (const cfb::Result opened = m_storage->OpenStream(e.name, stream); cfb::Succeeded(opened))
            texts.push_back(ReadStream(stream));
        else
            TraceDamage("CComStorage::RestoreUncheckedUnits", opened.detail());
    }
    return texts;
}

cfb::Result CComStorage::OpenUnitStorage(const std::u16string& storageName)
{
    // Spares reopening the storage when units are read one by one. The name alone is not enough:
    // if RestoreUncheckedUnits has opened another storage since, the depth is 2 again and
    // m_unitStorage is unchanged, but the count of opened storages has grown.
    if (m_storage->Depth() == 2 && m_storage->Opened() == m_unitOpened && m_unitStorage == storageName)
        return cfb::S_OK;
    // Forgotten before the attempt, so a failed open leaves no name that a later call could take
    // for the open storage.
    m_unitStorage.clear();
    m_storage->PopToRoot();
    cfb::Result r = m_storage->OpenSubStorage(storageName);
    if (cfb::Failed(r)) return r;
    m_unitStorage = storageName;
    // Taken after the open, so that the count includes it.
    m_unitOpened = m_storage->Opened();
    return r;
}

std::vector<std::u16string> CComStorage::RestoreUnitNames(const std::u16string& storageName)
{
    InitRestoreIfNeeded();
    std::vector<cfb::ElementInfo> elements;
    cfb::Result r = OpenUnitStorage(storageName);
    if (cfb::Succeeded(r)) r = m_storage->EnumElements(elements);
    if (cfb::Failed(r)) {
        TraceDamage("CComStorage::RestoreUncheckedUnits", r.detail());
        ThrowSystem(r, "CComStorage::RestoreUncheckedUnits");
    }
    std::vector<std::u16string> names;
    // Room for all elements, though those that are not streams are passed over below. The names
    // are moved out, which leaves the elements unusable.
    names.reserve(elements.size());
    for (cfb::ElementInfo& e : elements)
        if (e.type == cfb::ElementType::Stream) names.push_back(std::move(e.name));
    return names;
}

// False when the storage or the stream does not open, and text is then left as it was. A failure
// while reading an opened stream still throws from ReadStream.
bool CComStorage::RestoreUnitText(const std::u16string& storageName, const std::u16string& streamName,
                                  std::u16string& text)
{
    InitRestoreIfNeeded();
    cfb::Stream stream;
    cfb::Result r = OpenUnitStorage(storageName);
    if (cfb::Succeeded(r)) r = m_storage->OpenStream(streamName, stream);
    if (cfb::Failed(r)) {
        TraceDamage("CComStorage::RestoreUncheckedUnits", r.detail());
        return false;
    }
    text = ReadStream(stream);
    return true;
}

// Looks the stream up by walking the storage's elements, comparing names with ==. No match gives
// an empty text, which the caller cannot tell from an empty stream.
std::u16string CComStorage::RestoreUncheckedUnit(const std::u16string& storageName, const std::u16string& streamName)
{
    m_storage->PopToRoot();
    if (const cfb::Result r = m_storage->OpenSubStorage(storageName); cfb::Failed(r)) {
        ConsoleText("=== Failed open storage");
        ThrowSystem(r, "CComStorage::RestoreUncheckedUnit");
    }
    std::vector<cfb::ElementInfo> elements;
    if (const cfb::Result r = m_storage->EnumElements(elements); cfb::Failed(r)) {
        ConsoleText("=== Failed EnumElements");
        ThrowSystem(r, "CComStorage::RestoreUncheckedUnit");
    }
    for (const cfb::ElementInfo& e : elements) {
        cfb::Stream stream;
        if (cfb::Succeeded(m_storage->OpenStream(e.name, stream)) && e.name == streamName) return ReadStream(stream);
    }
    return std::u16string();
}

TInspection CComStorage::InspectOpen()
{
    // Open closes every storage held so far, so the remembered unit storage no longer stands for
    // anything on the stack.
    m_unitStorage.clear();
    // The container is open at its root only, without the steps of InitializeRestore. A later
    // restore call therefore has to run them and opens the file again.
    m_restoreStarted = false;
    TInspection result;
    if (const cfb::Result r = m_storage->Open(m_path); cfb::Failed(r)) {
        result.code = r;
        result.detail = r.detail();
    }
    return result;
}

void CComStorage::InspectClose()
{
    // Forgotten along with the storages, so that no later call takes the name for an open one.
    m_unitStorage.clear();
    m_storage->Close();
}

TInspection CComStorage::InspectElements(const std::u16string& storageName, std::vector<cfb::ElementInfo>& elements)
{
    TInspection result;
    elements.clear();
    // An empty name stands for the root. The stack then leaves the unit storage, so its name is
    // dropped as well.
    if (storageName.empty()) {
        m_unitStorage.clear();
        m_storage->PopToRoot();
    }
    // A default Result counts as success, so for the root the enumeration follows directly.
    cfb::Result r = storageName.empty() ? cfb::Result() : OpenUnitStorage(storageName);
    if (cfb::Succeeded(r)) r = m_storage->EnumElements(elements);
    if (cfb::Failed(r)) {
        result.code = r;
        result.detail = r.detail();
    }
    return result;
}

// Puts the wanted storage on top of the stack, the root for an empty name, so the callers can go
// on through Top or OpenStream.
cfb::Result CComStorage::InspectStorage(const std::u16string& storageName)
{
    if (!storageName.empty()) return OpenUnitStorage(storageName);
    m_unitStorage.clear();
    m_storage->PopToRoot();
    return cfb::Result();
}

// Hands the elements to the visitor one at a time instead of gathering them in a vector as
// InspectElements does. If the storage does not open, visit is not called and the result carries
// the failure.
TInspection CComStorage::InspectWalk(const std::u16string& storageName,
                                     const std::function<bool(const cfb::ElementInfo&)>& visit)
{
    TInspection result;
    cfb::Result r = InspectStorage(storageName);
    // The handle is held apart: the visitor's reads leave it on top anyway.
    if (cfb::Succeeded(r)) r = m_storage->Top().ForEachElement(visit);
    if (cfb::Failed(r)) {
        result.code = r;
        result.detail = r.detail();
    }
    return result;
}

// Opens the stream by its entry number in the container instead of by name. The storage is still
// put on top first, since the stream is opened through it.
TInspection CComStorage::InspectTextAt(const std::u16string& storageName, std::uint32_t entry, std::u16string& text)
{
    text.clear();
    cfb::Stream stream;
    cfb::Result opened = InspectStorage(storageName);
    if (cfb::Succeeded(opened)) opened = m_storage->Top().OpenStreamAt(entry, stream);
    return InspectStream(opened, stream, text);
}

TInspection CComStorage::InspectText(const std::u16string& storageName, const std::u16string& streamName,
                                     std::u16string& text)
{
    // Cleared first, so a storage or stream that does not open leaves an empty text, not the one
    // read before.
    text.clear();
    cfb::Stream stream;
    cfb::Result opened = InspectStorage(storageName);
    if (cfb::Succeeded(opened)) opened = m_storage->OpenStream(streamName, stream);
    return InspectStream(opened, stream, text);
}

TInspection CComStorage::InspectStream(const cfb::Result& opened, cfb::Stream& stream, std::u16string& text)
{
    TInspection result;
    if (cfb::Failed(opened)) {
        result.code = opened;
        result.detail = opened.detail();
        return result;
    }
    const cfb::Result sized = stream.Size(result.size);
    result.code = sized;
    // Read takes a 32-bit count, so a longer stream is not read at all. The code is then still the
    // success of Size, and result.size tells the length.
    if (cfb::Failed(result.code) || result.size > UINT32_MAX) {
        result.detail = sized.detail();
        return result;
    }
    // The bytes are read straight into the text's own buffer (kept from the
    // text read before), UTF-16LE being the order of the code units in
    // memory here; an odd last byte lands in a half code unit, dropped.
    const auto size = static_cast<std::uint32_t>(result.size);
    // Rounded up to whole code units: 5 bytes get 3 units, room for 6. The cast comes before the
    // addition, so that with a 64-bit size_t a size of UINT32_MAX does not wrap to 0.
    text.resize((static_cast<std::size_t>(size) + 1) / 2);
    std::uint32_t done = 0;
    const cfb::Result read = stream.Read(text.data(), size, &done);
    result.code = read;
    if (result.Failed()) {
        text.clear();
        result.detail = read.detail();
        return result;
    }
    result.read = done;
    result.oddByte = done % 2 != 0;
    // Cut to what was really read: 5 bytes leave 2 code units and set oddByte. This also drops the
    // unfilled end of the buffer after a short read.
    text.resize(done / 2);
    // On such a machine the bytes 41 00 were loaded as 0x4100; swapping them gives 0x0041.
    if constexpr (std::endian::native == std::endian::big)
        for (char16_t& c : text) c = static_cast<char16_t>(c << 8 | c >> 8);
    return result;
}

void CComStorage::FinishBackup()
{
    // Comes before the commit, which has to take in the name list that a restore reads first. It
    // also creates the file if nothing was written.
    WriteAdditionalInfo();
    m_storage->PopToRoot();
    // Only a file whose last commit went through is put in place; a failure
    // leaves the backup started, and its file is dropped with the container.
    cfb::Result r = m_storage->Commit();
    if (cfb::Succeeded(r)) r = m_storage->Complete();
    if (cfb::Failed(r)) {
        ThrowSystem(r, "CComStorage::FinishBackup", FailureCause("complete", r));
    }
    // A fresh container lets go of the finished file. With the flag, the count and the names reset
    // too, the next write starts a new backup at the same path.
    m_storage = std::make_unique<ServiceUtils::CStructuredStorage>();
    m_backupStarted = false;
    m_uncommittedUnits = 0;
    m_storageNames.clear();
}

void CComStorage::Complete()
{
    // After FinishBackup the flag is down, so this does nothing. On a started backup it completes
    // the file without writing the name list or committing, and the backup stays started.
    if (!m_backupStarted) return;
    m_storage->PopToRoot();
    if (const cfb::Result r = m_storage->Complete(); cfb::Failed(r)) {
        ThrowSystem(r, "CComStorage::Complete", FailureCause("complete", r));
    }
}

} // namespace bcp
