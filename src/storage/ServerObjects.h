#pragma once
// The server objects of one unit type as a restore compares units with them:
// for each object, found by its DN, a digest of every schema attribute. The
// values themselves are not kept, so the table stays small whatever the
// objects hold.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Backup.h"
#include "storage/AttributeDigest.h"

namespace bcp {

class CServerObjects {
public:
    // The values of one attribute of an object, by attribute name.
    using TValueOf = std::function<attr_value(const std::u16string& name)>;

    // attributes: the schema attributes of the type.
    explicit CServerObjects(const TAttributes& attributes);

    // Records the object at dn with the value valueOf gives for each schema
    // attribute. DNs that differ only in the case of ASCII letters are one
    // object, as on the server.
    void Record(const std::u16string& dn, const TValueOf& valueOf);
    bool Holds(const std::u16string& dn) const;
    // The schema attributes that the unit holds and whose values differ
    // from those of the object at dn, in schema order; every one of them
    // when no object is recorded there.
    std::vector<std::u16string> Differing(const std::u16string& dn, const CUnit& unit) const;
    // The object at dn now holds the unit's values of the attributes the
    // unit holds; an object not yet recorded has been created with them and
    // holds no other attribute.
    void Written(const std::u16string& dn, const CUnit& unit);
    size_t Size() const { return m_objects.size(); }

private:
    static std::u16string Key(const std::u16string& dn);

    std::vector<std::u16string> m_names;
    std::unordered_map<std::u16string, std::vector<TAttributeDigest>> m_objects;
};

} // namespace bcp
