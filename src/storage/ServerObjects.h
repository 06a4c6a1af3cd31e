#pragma once
// The server objects of one unit type as a restore compares units with them:
// for each object, numbered in the order it was recorded, its DN, its key
// (when it carries one) and a digest of every schema attribute. The values
// themselves are not kept, and neither are the objects in memory: they are
// read back in key order and in DN order, sorted in a temporary file past a
// budget, and the digests of an object's attributes are read by its number
// from a temporary file. Without temporary files all stays in memory.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/Backup.h"
#include "storage/AttributeDigest.h"
#include "storage/SpillSort.h"

namespace bcp {

// The DN with ASCII letters in lower case: DNs that differ only so name one
// object, as on the server.
std::u16string FoldDn(const std::u16string& dn);
// The DN of the entry that holds dn (everything after its first unescaped
// comma); empty for a DN of one component.
std::u16string ParentDn(const std::u16string& dn);

class CServerObjects {
public:
    // The values of one attribute of an object, by attribute name.
    using TValueOf = std::function<attr_value(const std::u16string& name)>;
    // No object: one not recorded, to be created.
    static constexpr uint32_t kNone = UINT32_MAX;

    // attributes: the schema attributes of the type; usualDn: the DN an
    // object with a key is created at (an object there is kept without its
    // DN; none: every DN is kept); spill: whether the objects go to
    // temporary files past their buffers.
    explicit CServerObjects(const TAttributes& attributes,
                            std::function<std::u16string(const std::u16string& key)> usualDn = {}, bool spill = true);
    ~CServerObjects();
    CServerObjects(CServerObjects&& other) noexcept;
    CServerObjects(const CServerObjects&) = delete;
    CServerObjects& operator=(const CServerObjects&) = delete;
    CServerObjects& operator=(CServerObjects&&) = delete;

    // Records the object at dn with the value valueOf gives for each schema
    // attribute; key: the text of its key, none when it carries none. An
    // object recorded again at the same DN (in any case of its letters):
    // the later reading holds.
    void Record(const std::u16string& dn, const std::optional<std::u16string>& key, const TValueOf& valueOf);
    // The same for an object without a key.
    void Record(const std::u16string& dn, const TValueOf& valueOf) { Record(dn, std::nullopt, valueOf); }
    // Record in two steps: what an object's values make (its digests),
    // which reads nothing that recording changes, so that a reader of the
    // server can make it on the thread that read the object, several at
    // once; then the object recorded, in the order the caller chooses.
    struct TPrepared {
        std::u16string dn;
        std::optional<std::u16string> key;
        std::vector<TAttributeDigest> digests;  // per schema attribute, the digest of all of them last
    };
    TPrepared Prepare(std::u16string dn, std::optional<std::u16string> key, const TValueOf& valueOf) const;
    void Record(TPrepared object);
    // Numbers given so far (recorded objects, and created ones once written).
    size_t Size() const { return m_size; }

    // An object as the sorted orders read it.
    struct TObject {
        uint32_t number = kNone;
        std::u16string dn; // as the server spelt it
        std::optional<std::u16string> key;
        TAttributeDigest all{}; // CUnitDigest of every attribute
        bool usual = false;     // dn is the DN the key gives an object
    };
    // The objects that carry a key, in key order, objects of equal keys in
    // the order they were recorded. Valid while nothing is recorded.
    class CReader {
    public:
        bool Next(TObject& out);

    private:
        friend class CServerObjects;
        CReader(const CServerObjects* objects, CSpillSort::CReader reader, bool byDn);
        const CServerObjects* m_objects;
        CSpillSort::CReader m_reader;
        bool m_byDn;
        CSpillSort::TRecord m_record;
    };
    CReader ByKey();
    // Every object in order of its folded DN (FoldDn).
    CReader ByDn();

    // The schema attributes that the unit holds and whose values differ
    // from those of the object with number, in schema order; every one of
    // them when number is kNone or not yet written.
    std::vector<std::u16string> Differing(uint32_t number, const CUnit& unit) const;
    // Whether the object with number holds the values a unit holds whose
    // digest (CUnitDigest) of the attributes in held (bit i: the i-th
    // schema attribute) is digest; false for kNone or one not yet written.
    bool Matches(uint32_t number, uint64_t held, const TAttributeDigest& digest) const;
    // Whether held (bit i: the i-th schema attribute) holds every attribute.
    bool AllHeld(uint64_t held) const
    {
        return m_names.size() <= 64 &&
               held == (m_names.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << m_names.size()) - 1);
    }
    // Whether number is that of a recorded object or one written since.
    bool Holds(uint32_t number) const;
    // The object with number now holds the unit's values of the attributes
    // the unit holds; a number not recorded (one the caller gave to an
    // object it creates, from Size() on) has been created with them and
    // holds no other attribute.
    void Written(uint32_t number, const CUnit& unit);

private:
    // Marks the objects recorded again later as gone, once.
    void Settle();
    // The digests of an object's attributes, in schema order, every
    // attribute's digest of all of them last.
    std::vector<TAttributeDigest> Digests(uint32_t object) const;
    void SetDigests(uint32_t object, const std::vector<TAttributeDigest>& digests);
    bool SpillSeek(uint64_t offset, bool write) const;

    std::vector<std::u16string> m_names;
    std::vector<bool> m_texts; // by the index of m_names: a text or list of texts
    std::function<std::u16string(const std::u16string&)> m_usualDn;
    size_t m_size = 0;
    size_t m_recorded = 0;
    std::vector<bool> m_gone;    // by number: recorded again later
    std::vector<bool> m_written; // by number, from m_recorded on: created and written
    bool m_settled = true;
    CSpillSort m_byKey, m_byDn;
    // The attributes' digests, m_names.size() + 1 per object: in the
    // temporary file, or here when there is none.
    std::FILE* m_spill = nullptr;
    bool m_spillTried = false;
    // Where the file stands and whether it was last written: appends in a
    // row need no seek, which would flush its buffer each time.
    mutable uint64_t m_spillAt = 0;
    mutable bool m_spillWrote = false;
    std::vector<TAttributeDigest> m_digests;
};

} // namespace bcp
