#pragma once
// The check of the units a backup reads from the server: every value must
// come back exactly from the text the backup file holds, every object must
// carry its key, and no two objects of one type may share one.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/Backup.h"
#include "model/Schema.h"
#include "storage/DigestSet.h"

namespace bcp {

// One object a backup cannot carry exactly, and why.
struct TUnitFault {
    std::u16string type;
    std::u16string dn;
    std::u16string attribute;
    std::u16string why;
    bool operator==(const TUnitFault&) const = default;
};

// "<type> <dn>: <attribute>: <why>"
std::u16string FaultText(const TUnitFault& fault);

class CBackupUnitCheck {
public:
    using TFaultSink = std::function<void(const TUnitFault&)>;
    // The DNs of the objects of type whose attribute holds value.
    using THolderLookup = std::function<std::vector<std::u16string>(
        const std::u16string& type, const std::u16string& attribute, const attr_value& value)>;

    // Faults go to sink as they are found.
    CBackupUnitCheck(const TSchema& schema, TFaultSink sink);

    // What Examine finds in one unit, for Record.
    struct TExamined {
        std::vector<TUnitFault> faults;
        bool keyed = false;     // the key is to be recorded (it is there and exact)
        std::array<uint8_t, 16> keyDigest{};
        std::u16string keyName, keyText;
        attr_value keyValue;
    };

    // Checks the unit made of the object at dn. False when the backup
    // cannot carry it exactly; its faults have gone to the sink then.
    // The same as Record(Examine(unit, dn)).
    bool Check(const CUnit& unit, const std::u16string& dn);
    // The part of the check that needs no other unit: every value's text
    // form, the size of the request, the key's presence. Changes nothing,
    // so any number of threads may examine units at once.
    TExamined Examine(const CUnit& unit, const std::u16string& dn) const;
    // The rest, one unit after the other: the faults found go to the sink,
    // the key is matched with those recorded before. False as Check.
    bool Record(const std::u16string& type, const std::u16string& dn, TExamined&& examined);

    // Once every unit is checked: each object whose key another object of
    // its type also holds, named with the others. Only the later holders
    // are known from the check; lookup finds them all.
    void ReportSharedKeys(const THolderLookup& lookup);

    // The objects found so far that the backup cannot carry exactly.
    size_t InexactObjects() const { return m_inexact.size(); }

private:
    using TDigest = CDigestSet::TDigest;
    struct TDigestHash {
        size_t operator()(const TDigest& d) const;
    };
    struct TSharedKey {
        std::u16string type, attribute, text;
        attr_value value;
        std::vector<std::u16string> laterHolders;
    };

    void Fault(const std::u16string& type, const std::u16string& dn, const std::u16string& attribute,
               const std::u16string& why);
    static TDigest DigestOf(const std::u16string& first, const std::u16string& second);

    struct TKeyInfo {
        std::u16string name;
        EType type = EType::String;
    };
    std::map<std::u16string, TAttributes> m_attributes;  // per type
    std::map<std::u16string, TKeyInfo> m_keys;           // per type with a key
    TFaultSink m_sink;
    // Digests of (type, key text) of every object checked, however long
    // its key; beyond a budget in a temporary file.
    CDigestSet m_seen;
    // Keys held more than once, by the digest in m_seen.
    std::unordered_map<TDigest, size_t, TDigestHash> m_sharedIndex;
    std::vector<TSharedKey> m_shared;
    // Digests of the DNs of the objects with faults, each counted once.
    std::unordered_set<TDigest, TDigestHash> m_inexact;
};

} // namespace bcp
