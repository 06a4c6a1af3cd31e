#pragma once
// The server objects of one unit type as a restore compares units with them:
// for each object, found by its DN, its key (when it carries one) and a
// digest of every schema attribute. The values themselves are not kept, so
// the table stays small whatever the objects hold.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Backup.h"
#include "storage/AttributeDigest.h"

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

    // attributes: the schema attributes of the type.
    explicit CServerObjects(const TAttributes& attributes);

    // Records the object at dn with the value valueOf gives for each schema
    // attribute; key: the text of its key, none when it carries none.
    void Record(const std::u16string& dn, const std::optional<std::u16string>& key, const TValueOf& valueOf);
    // The same for an object without a key.
    void Record(const std::u16string& dn, const TValueOf& valueOf) { Record(dn, std::nullopt, valueOf); }
    bool Holds(const std::u16string& dn) const;
    // The key of the object at dn (none when it carries none); null when no
    // object is recorded there.
    const std::optional<std::u16string>* KeyAt(const std::u16string& dn) const;
    // The DNs, as the server spelt them, of the objects that carry key, in
    // the order they were recorded.
    std::vector<std::u16string> Holding(const std::u16string& key) const;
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
        std::u16string dn;
        std::optional<std::u16string> key;
        std::vector<TAttributeDigest> digests;
        size_t order = 0;
    };

    std::vector<std::u16string> m_names;
    std::vector<bool> m_texts; // by the index of m_names: a text or list of texts
    std::unordered_map<std::u16string, TObject> m_objects;           // by folded DN
    std::unordered_map<std::u16string, std::vector<std::u16string>> m_byKey; // key -> folded DNs
};

} // namespace bcp
