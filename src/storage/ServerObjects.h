#pragma once
// The server objects of one unit type as a restore compares units with them:
// for each object, found by its DN, its key (when it carries one) and a
// digest of every schema attribute. The values themselves are not kept, so
// the table stays small whatever the objects hold: an object takes its key's
// text, the DN's only when the object is not at the DN its key gives it, one
// digest of all its attributes and a few numbers. The digests of the single
// attributes, which only a unit that differs (or lacks attributes) needs, go
// to a temporary file; without one they are held in memory.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Backup.h"
#include "storage/AttributeDigest.h"
#include "storage/TextStore.h"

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

    // attributes: the schema attributes of the type; usualDn: the DN an
    // object with a key is created at (none: every DN is kept); spill:
    // whether the attributes' digests go to a temporary file.
    explicit CServerObjects(const TAttributes& attributes,
                            std::function<std::u16string(const std::u16string& key)> usualDn = {},
                            bool spill = true);
    ~CServerObjects();
    CServerObjects(CServerObjects&& other) noexcept;
    CServerObjects(const CServerObjects&) = delete;
    CServerObjects& operator=(const CServerObjects&) = delete;
    CServerObjects& operator=(CServerObjects&&) = delete;

    // Records the object at dn with the value valueOf gives for each schema
    // attribute; key: the text of its key, none when it carries none.
    void Record(const std::u16string& dn, const std::optional<std::u16string>& key, const TValueOf& valueOf);
    // The same for an object without a key.
    void Record(const std::u16string& dn, const TValueOf& valueOf) { Record(dn, std::nullopt, valueOf); }
    bool Holds(const std::u16string& dn) const;
    // Whether an object is recorded at dn; key: its key (none when it
    // carries none).
    bool KeyAt(const std::u16string& dn, std::optional<std::u16string>& key) const;
    // The DNs, as the server spelt them, of the objects that carry key, in
    // the order they were recorded.
    std::vector<std::u16string> Holding(const std::u16string& key) const;
    // The numbers of the objects that carry key, in the order they were
    // recorded (the first one recorded is number 0).
    std::vector<uint32_t> HoldersOf(const std::u16string& key) const;
    // The DN of the object with a number, as the server spelt it.
    std::u16string DnAt(uint32_t number) const { return DnOf(m_objects[number]); }
    // Each recorded object's DN and key, in the order they were recorded.
    void ForEach(const std::function<void(const std::u16string& dn, const std::optional<std::u16string>& key)>& each)
        const;
    // The schema attributes that the unit holds and whose values differ
    // from those of the object at dn, in schema order; every one of them
    // when no object is recorded there.
    std::vector<std::u16string> Differing(const std::u16string& dn, const CUnit& unit) const;
    // Whether the object at dn holds the values a unit holds whose digest
    // (CUnitDigest) of the attributes in held (bit i: the i-th schema
    // attribute) is digest; false when no object is recorded there.
    bool Matches(const std::u16string& dn, uint64_t held, const TAttributeDigest& digest) const;
    // The object at dn now holds the unit's values of the attributes the
    // unit holds; an object not yet recorded has been created with them and
    // holds no other attribute.
    void Written(const std::u16string& dn, const CUnit& unit);
    size_t Size() const { return m_objects.size(); }

private:
    struct TObject {
        CTextStore::TRef key;
        CTextStore::TRef dn; // empty when the object is at its key's usual DN
        bool keyed = false;
        bool usual = false;
    };
    static constexpr uint32_t kNone = UINT32_MAX;
    // The number of the object at dn, kNone when none is recorded there.
    uint32_t Find(const std::u16string& dn) const;
    std::u16string DnOf(const TObject& object) const;
    std::optional<std::u16string> KeyOf(const TObject& object) const;
    uint32_t Add(const std::u16string& dn, const std::optional<std::u16string>& key);
    // The digests of an object's attributes, in schema order.
    std::vector<TAttributeDigest> Digests(uint32_t object) const;
    void SetDigests(uint32_t object, const std::vector<TAttributeDigest>& digests);

    std::vector<std::u16string> m_names;
    std::vector<bool> m_texts; // by the index of m_names: a text or list of texts
    std::function<std::u16string(const std::u16string&)> m_usualDn;
    CChunkedArray<TObject> m_objects; // in the order they were recorded
    CChunkedArray<TAttributeDigest> m_all; // per object: CUnitDigest of every attribute
    // The attributes' digests, m_names.size() per object: in the temporary
    // file, or here when there is none.
    std::FILE* m_spill = nullptr;
    bool m_spillTried = false;
    // Where the file stands and whether it was last written: appends in a
    // row need no seek, which would flush its buffer each time.
    mutable uint64_t m_spillAt = 0;
    mutable bool m_spillWrote = false;
    bool SpillSeek(uint64_t offset, bool write) const;
    CChunkedArray<TAttributeDigest> m_digests;
    CTextStore m_text;
    THashes m_dnHashes, m_keyHashes; // per object: of the folded DN, of the key
    CHashIndex m_byDn, m_byKey;
};

} // namespace bcp
