/*
 * Carries out the public calls on storages and streams as a thin layer over Document. A handle is
 * only a shared pointer to a state, which holds the document, a directory entry id and that
 * entry's generation. A call first passes CFB_CHECK_STATE, then goes to the document with the
 * state or its id, and its HRESULT leaves through internal::Outcome, which adds the failure detail
 * recorded on this thread. The states keep their document alive, and the release that drops the
 * last of them closes the file.
 */
#include "cfb/CompoundFile.h"

#include "cfb/internal/Damage.h"
#include "cfb/internal/Document.h"

#include <type_traits>

namespace cfb {

using internal::Document;
using internal::StorageState;
using internal::StreamState;

// Returns from the enclosing function, so it stands inside a lambda or helper whose HRESULT goes
// to Outcome. The detail is cleared first, or a failure here would carry the text of an earlier
// call on this thread.
#define CFB_CHECK_STATE(s)                                   \
    do {                                                     \
        internal::ClearDetail();                             \
        if (!(s)) return E_POINTER;                          \
        HRESULT check_ = (s)->doc->Check((s)->id, (s)->generation); \
        if (Failed(check_)) return check_;                   \
    } while (0)

// The handle state of an element just created or opened.
template <class State>
std::shared_ptr<State> NewState(const std::shared_ptr<Document>& doc, std::uint32_t id)
{
    auto state = std::make_shared<State>();
    state->doc = doc;
    state->id = id;
    // Check gets this number back with the id: directory slots are reused, so the id alone cannot
    // tell whether it still means the same element.
    state->generation = doc->Generation(id);
    return state;
}

// ---- Files

Result CreateCompoundFile(const std::string& path, unsigned mode, Storage& root)
{
    return internal::Outcome([&]() -> HRESULT {
        // The old handle is given up even when the call then fails, which leaves root empty. The
        // detail is cleared afterwards, so that a failed release of the old file does not show up
        // in this result.
        root.Release();
        internal::ClearDetail();
        // Mode 3 (Replace with Atomic) passes; mode 4 leaves a bit over and is refused before any
        // file is touched.
        if (mode & ~(CreateMode::Replace | CreateMode::Atomic)) return STG_E_INVALIDFLAG;
        std::shared_ptr<Document> doc;
        HRESULT h = Document::Create(path, mode, doc);
        if (Failed(h)) return h;
        root.m_state = NewState<StorageState>(doc, 0);
        return S_OK;
    }());
}

Result OpenCompoundFile(const std::string& path, Storage& root, unsigned mode)
{
    return internal::Outcome([&]() -> HRESULT {
        // If root holds the last handle to this same file, the file must be closed before it is
        // opened again, or its own lock would stand in the way.
        root.Release();
        internal::ClearDetail();
        if (mode & ~OpenMode::ReadOnly) return STG_E_INVALIDFLAG;
        std::shared_ptr<Document> doc;
        const auto access = (mode & OpenMode::ReadOnly) ? internal::Access::ReadOnly : internal::Access::ReadWrite;
        HRESULT h = Document::Open(path, access, doc);
        if (Failed(h)) return h;
        root.m_state = NewState<StorageState>(doc, 0);
        return S_OK;
    }());
}

// ---- Storages

template <class Handle>
HRESULT Storage::Element(std::u16string_view name, bool create, Handle& out)
{
    using State = typename decltype(out.m_state)::element_type;
    constexpr bool stream = std::is_same_v<State, StreamState>;
    CFB_CHECK_STATE(m_state);
    const std::uint8_t type = stream ? internal::kStream : internal::kStorage;
    std::uint32_t id;
    HRESULT h = create ? m_state->doc->CreateElement(m_state->id, name, type, id)
                       : m_state->doc->OpenElement(m_state->id, name, type, id);
    if (Failed(h)) return h;
    auto state = NewState<State>(m_state->doc, id);
    if constexpr (stream) {
        // Only an opened stream is loaded; a created one keeps the state as NewState made it.
        if (!create) h = state->doc->LoadStream(*state);
        if (Failed(h)) return h; // the state's destructor closes the element again
    }
    // Set last, so a failed call leaves out on the element it had before.
    out.m_state = std::move(state);
    return S_OK;
}

Result Storage::CreateStorage(std::u16string_view name, Storage& out)
{
    return internal::Outcome(Element(name, true, out));
}

Result Storage::CreateStream(std::u16string_view name, Stream& out)
{
    return internal::Outcome(Element(name, true, out));
}

Result Storage::OpenStorage(std::u16string_view name, Storage& out)
{
    return internal::Outcome(Element(name, false, out));
}

Result Storage::OpenStream(std::u16string_view name, Stream& out)
{
    return internal::Outcome(Element(name, false, out));
}


Result Storage::DestroyElement(std::u16string_view name)
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        return m_state->doc->DestroyElement(m_state->id, name);
    }());
}

Result Storage::EnumElements(std::vector<ElementInfo>& out) const
{
    return internal::Outcome([&]() -> HRESULT {
        // Emptied before the handle is checked, so a dead handle gives an empty list and not the
        // previous one.
        out.clear();
        CFB_CHECK_STATE(m_state);
        return m_state->doc->Enumerate(m_state->id, out);
    }());
}

Result Storage::ForEachElement(const std::function<bool(const ElementInfo&)>& visit) const
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        return m_state->doc->Walk(m_state->id, visit);
    }());
}

Result Storage::OpenStreamAt(std::uint32_t entry, Stream& out)
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        HRESULT h = m_state->doc->OpenEntry(entry, internal::kStream);
        if (Failed(h)) return h;
        // Must follow a successful OpenEntry: the state closes its element when it goes, so it may
        // only stand for one that was opened.
        auto state = NewState<StreamState>(m_state->doc, entry);
        h = state->doc->LoadStream(*state);
        if (Failed(h)) return h; // the state's destructor closes the element again
        out.m_state = std::move(state);
        return S_OK;
    }());
}

Result Storage::Stat(ElementInfo& out) const
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        return m_state->doc->Stat(m_state->id, out);
    }());
}

Result Storage::Commit()
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        return m_state->doc->Commit();
    }());
}

Result Storage::Complete()
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        // Entry 0 is the root storage. The handle is checked first, so a dead one reports its own
        // error and not this one.
        if (m_state->id != 0) return STG_E_INVALIDFUNCTION;
        return m_state->doc->Complete();
    }());
}

// ---- Streams

Result Stream::Read(void* buffer, std::uint32_t size, std::uint32_t* done)
{
    return internal::Outcome([&]() -> HRESULT {
        if (done) *done = 0;
        CFB_CHECK_STATE(m_state);
        // A null buffer is accepted for size 0, where there is nothing to copy.
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        std::uint32_t n = 0;
        HRESULT h = m_state->doc->Read(*m_state, m_state->position, buffer, size, n);
        // Counts even when h is a failure: if 50 bytes arrive from position 100 before an error,
        // the position becomes 150 and *done 50, together with the error code.
        m_state->position += n;
        if (done) *done = n;
        return h;
    }());
}

Result Stream::Write(const void* buffer, std::uint32_t size, std::uint32_t* done)
{
    return internal::Outcome([&]() -> HRESULT {
        if (done) *done = 0;
        CFB_CHECK_STATE(m_state);
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        HRESULT h = m_state->doc->Write(*m_state, m_state->position, buffer, size);
        // Unlike Read, a failed write reports no partial count: the position stays and *done
        // remains 0, so the caller can repeat the call from the same place.
        if (Failed(h)) return h;
        m_state->position += size;
        if (done) *done = size;
        return S_OK;
    }());
}

Result Stream::Seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* position)
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        std::int64_t base = 0;
        if (origin == SeekOrigin::Current) base = std::int64_t(m_state->position);
        if (origin == SeekOrigin::End) base = std::int64_t(m_state->size);
        // The second test subtracts from INT64_MAX because adding first could overflow. In a
        // stream of 100 bytes, End with -100 gives position 0, while End with -101 would give -1
        // and is refused with the position unchanged.
        if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return STG_E_INVALIDFUNCTION;
        // Positions past the end are accepted: only the handle's position changes here, not the
        // stream.
        m_state->position = std::uint64_t(base + offset);
        if (position) *position = m_state->position;
        return S_OK;
    }());
}

Result Stream::SetSize(std::uint64_t size)
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        return m_state->doc->SetSize(*m_state, size);
    }());
}

Result Stream::Size(std::uint64_t& size) const
{
    return internal::Outcome([&]() -> HRESULT {
        size = 0;
        CFB_CHECK_STATE(m_state);
        // Taken from the state, not the directory, so it is right only as long as Document keeps
        // the state's size current in LoadStream, Write and SetSize.
        size = m_state->size;
        return S_OK;
    }());
}

Result Stream::Commit()
{
    return internal::Outcome([&]() -> HRESULT {
        CFB_CHECK_STATE(m_state);
        return m_state->doc->Commit();
    }());
}

// ---- Releases

namespace {

// Drops the handle's state; when that was the file's last handle, closes
// the file, which commits it (unless it was opened read-only or is an
// atomic file never completed).
template <class State>
Result ReleaseState(std::shared_ptr<State>& state) noexcept
{
    // Releasing an empty handle succeeds, so a second release does no harm.
    if (!state) return S_OK;
    internal::ClearDetail();
    // This copy keeps the document alive while the state goes, because the state's destructor
    // still closes its element there and Close may have to follow.
    std::shared_ptr<Document> doc = state->doc;
    state.reset();
    // With a root and a stream open, releasing the stream leaves the root's reference besides this
    // one, so the count is 2 and the file stays open; releasing the root then gives 1. A copied
    // handle shares the state and keeps the count up in the same way.
    if (doc.use_count() != 1) return S_OK;
    return internal::Outcome(doc->Close());
}

} // namespace

Result Storage::Release() noexcept { return ReleaseState(m_state); }
Result Stream::Release() noexcept { return ReleaseState(m_state); }

// ---- Messages

const char* DescribeError(HRESULT h)
{
    // The texts are literals, so the caller need not free or copy them. Codes with no text of
    // their own, such as E_FAIL, get the default.
    switch (h) {
    case S_OK: return "success";
    case S_FALSE: return "no more elements";
    case E_POINTER: return "no object behind the handle";
    case E_INVALIDARG: return "invalid argument";
    case E_OUTOFMEMORY: return "out of memory";
    case STG_E_INVALIDFUNCTION: return "invalid operation";
    case STG_E_FILENOTFOUND: return "the file or element does not exist";
    case STG_E_PATHNOTFOUND: return "the folder of the file does not exist";
    case STG_E_TOOMANYOPENFILES: return "too many open files";
    case STG_E_ACCESSDENIED: return "access denied";
    case STG_E_INSUFFICIENTMEMORY: return "not enough memory";
    case STG_E_INVALIDPOINTER: return "invalid pointer";
    case STG_E_WRITEFAULT: return "the file could not be written";
    case STG_E_READFAULT: return "the file could not be read";
    case STG_E_SHAREVIOLATION: return "the file is in use by another opener";
    case STG_E_LOCKVIOLATION: return "the file could not be locked";
    case STG_E_FILEALREADYEXISTS: return "the file already exists";
    case STG_E_MEDIUMFULL: return "no room: the disk is full, or the file would exceed the size limit of its format";
    case STG_E_INVALIDHEADER: return "not a compound file: bad header";
    case STG_E_INVALIDNAME: return "invalid element name";
    case STG_E_INVALIDFLAG: return "invalid mode flag";
    case STG_E_REVERTED: return "the element was removed or the file closed";
    case STG_E_DOCFILECORRUPT: return "the compound file is damaged";
    default: return "unknown error";
    }
}

} // namespace cfb
