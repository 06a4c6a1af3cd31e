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
#include "storage/TextStore.h"
#include "storage/UnitKeyOrder.h"

namespace bcp {

class CTypePlan {
public:
    // usualDn: the DN an object created for a key gets.
    CTypePlan(std::u16string type, std::function<std::u16string(const std::u16string& key)> usualDn);
    CTypePlan(CTypePlan&&) = default;

    // A unit of the file; key: none when the unit carries none.
    void FileUnit(const std::optional<std::u16string>& key);

    // Decides every key of the file and, with deleteExcess, the server
    // objects to delete; appends one text per conflict. others: the entries
    // of the type's container that are not of the type, by folded DN, with
    // their class. server is held until the plan is decided again or ends.
    void Decide(const CServerObjects& server, const std::unordered_map<std::u16string, std::u16string>& others,
                bool createMissing, bool deleteExcess, std::vector<std::u16string>& conflicts);

    struct TTarget {
        std::u16string dn;
        bool exists = false; // a server object is there; otherwise it is created
    };
    // Where the unit with key is written; none when it is not (the object is
    // missing and creation is off, or the file holds no unit with the key).
    std::optional<TTarget> TargetOf(const std::u16string& key) const;
    // Each decided target, with its key, in key order.
    void ForEachTarget(const std::function<void(const std::u16string& key, const TTarget& target)>& each) const;

    struct TExcess {
        std::u16string dn;
        std::optional<std::u16string> key;
    };
    // The server objects the file does not hold, in key order (keyless ones
    // first, by DN); empty without deleteExcess.
    const std::vector<TExcess>& Excess() const { return m_excess; }

    const std::u16string& Type() const { return m_type; }

private:
    // The file's keys are put in key order, spilled to a temporary file
    // past a budget, and read in that order when deciding; what the plan
    // keeps of them is one bit per server object (the file holds its key,
    // the unit goes to it) and the keys of the objects it creates.
    std::u16string Name(const std::u16string& key) const;
    bool Created(const std::u16string& key) const;

    std::u16string m_type;
    std::function<std::u16string(const std::u16string&)> m_usualDn;
    std::unique_ptr<CUnitKeyOrder> m_keys;
    size_t m_keyless = 0;
    const CServerObjects* m_server = nullptr;
    std::vector<bool> m_inFile; // by server object number: the file holds its key
    std::vector<bool> m_target; // by server object number: the one object a key of the file goes to
    // The keys of the objects the restore creates, in key order.
    CTextStore m_createdText;
    std::vector<CTextStore::TRef> m_created;
    THashes m_createdHashes;
    CHashIndex m_createdIndex;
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
