#pragma once
// What a restore does with the objects of one unit type, decided before the
// first write from the keys of the file's units and what the server holds.
// An object is its type and its key: a unit goes to the one server object
// of its type that carries its key, wherever that object is; only a key no
// object carries is created, at its usual DN. Every case where that cannot
// reach "the server holds each unit of the file" (and, with deletion,
// "nothing else of the type") is a conflict, named with what resolves it.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/ServerObjects.h"
#include "storage/TextHash.h"
#include "storage/SpillSort.h"

namespace bcp {

// What the plan decided for each unit of the file that carries a key, kept
// by the unit's place among the units the plan read (in a temporary file
// past a budget) and read back in that order.
struct TUnitDecision {
    enum class EKind : uint8_t { None, Existing, Created };
    EKind kind = EKind::None;    // None: not written (missing, and creation is off)
    uint32_t number = CServerObjects::kNone; // the server object, or the one created for the key
    bool unchanged = false;      // the object already holds the unit's values
    uint64_t keyHash = 0;        // TextHash of the unit's key
    bool usual = false;          // the unit is written at its key's usual DN
    std::u16string dn;           // where the unit is written, when not at the usual DN
};

class CUnitDecisions {
public:
    CUnitDecisions();
    void Clear();
    void Add(uint32_t place, const TUnitDecision& decision);
    // The decision of the unit at place; null when there is none. Reading
    // is quickest when the places asked for rise.
    const TUnitDecision* At(uint32_t place);

private:
    std::unique_ptr<CSpillSort> m_sort;
    std::optional<CSpillSort::CReader> m_reader;
    bool m_current = false; // m_decision holds the record at m_place
    bool m_done = false;    // the reader is past the last record
    uint32_t m_place = 0;
    TUnitDecision m_decision;
    CSpillSort::TRecord m_record;
};

class CTypePlan {
public:
    // usualDn: the DN an object created for a key gets.
    CTypePlan(std::u16string type, std::function<std::u16string(const std::u16string& key)> usualDn);
    CTypePlan(CTypePlan&&) = default;

    // The unit at place (among every unit the plan reads); key: none when
    // the unit carries none; held and digest: as CFileUnits keeps them,
    // when known.
    struct TKept {
        uint64_t held = 0;
        TAttributeDigest digest{};
    };
    void FileUnit(uint32_t place, const std::optional<std::u16string>& key, const std::optional<TKept>& kept = {});

    // Decides every key of the file and, with deleteExcess, the server
    // objects to delete; appends one text per conflict and one decision per
    // unit with a key. others: the entries of the type's container that are
    // not of the type, by folded DN, with their class. keepTargets: whether
    // ForEachTarget will be asked (the restore deletes).
    void Decide(CServerObjects& server, const std::unordered_map<std::u16string, std::u16string>& others,
                bool createMissing, bool deleteExcess, std::vector<std::u16string>& conflicts,
                CUnitDecisions& decisions, bool keepTargets = true);

    struct TTarget {
        std::u16string dn;
        bool exists = false; // a server object is there; otherwise it is created
    };
    // Each decided target, with its key, in key order (none when the plan
    // was decided without keeping them).
    void ForEachTarget(const std::function<void(const std::u16string& key, const TTarget& target)>& each) const;
    // Whether the server object with number is where a unit of the file goes.
    bool IsTarget(uint32_t number) const { return number < m_target.size() && m_target[number]; }

    struct TExcess {
        std::u16string dn;
        std::optional<std::u16string> key;
    };
    // The server objects the file does not hold, in key order (keyless ones
    // first, by DN); empty without deleteExcess.
    const std::vector<TExcess>& Excess() const { return m_excess; }

    const std::u16string& Type() const { return m_type; }

private:
    // The file's units and the plan's targets are kept in key order in
    // sorts that spill to temporary files; in memory the plan keeps one bit
    // per server object and the keys whose creation is in conflict.
    std::u16string Name(const std::u16string& key) const;

    std::u16string m_type;
    std::function<std::u16string(const std::u16string&)> m_usualDn;
    std::unique_ptr<CSpillSort> m_keys;    // key; place, kept, held, digest
    std::unique_ptr<CSpillSort> m_targets; // key, DN unless usual; exists, usual
    size_t m_keyless = 0;
    std::vector<bool> m_target; // by server object number
    std::set<std::u16string> m_notCreated; // keys whose creation is in conflict
    std::vector<TExcess> m_excess;
};

// Across the types of a restore: an object that the restore keeps or
// creates below one that it deletes would go with it, and an excess object
// below another excess object goes with that one. Appends a conflict for
// each of the first; returns the folded DNs of the second, which need no
// request of their own. kept: further server objects the restore leaves in
// place (those a selection leaves out), as (what it is, DN).
std::set<std::u16string> CheckDeletedSubtrees(const std::vector<CTypePlan>& plans,
                                              std::vector<std::u16string>& conflicts,
                                              const std::vector<std::pair<std::u16string, std::u16string>>& kept = {});

} // namespace bcp
