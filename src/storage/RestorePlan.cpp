/*
 * Decides, type by type, what a restore does with each keyed unit of a file by merging the file's
 * keys with the server's objects, both read in key order. FileUnit collects the keys first; Decide
 * then merges them, writes its results into CUnitDecisions and notes excess objects and restore
 * targets. CUnitDecisions hands the decisions back by the unit's place in the file, which is a
 * different order from the one they are made in. Conflicts are gathered as texts rather than
 * thrown, so one run names them together. CheckDeletedSubtrees needs Decide to have run on all
 * plans, since deleting an object of one type can take objects of another with it.
 */
#include "storage/RestorePlan.h"

#include <algorithm>
#include <cstring>

#include "support/Strings.h"

namespace bcp {

namespace {

std::u16string Count(size_t n) { return torva::itow(static_cast<int64_t>(n)); }

std::u16string KeyText(const std::optional<std::u16string>& key)
{
    return key ? u"with key " + *key : std::u16string(u"without a key");
}

} // namespace

// ---- decisions by place ---------------------------------------------------

namespace {

// Add and At use the fixed offsets 0, 1, 5, 6 and 14 of these 15 bytes; a changed field has to
// change here and in both.
constexpr size_t kDecisionPayload = 1 + 4 + 1 + 8 + 1; // kind, number, unchanged, key hash, usual
// FileUnit writes and Decide reads these at offsets 0, 4, 5 and 13.
constexpr size_t kUnitPayload = 4 + 1 + 8 + sizeof(TAttributeDigest); // place, kept, held, digest

// A place as a key that sorts as the number does.
std::u16string PlaceKey(uint32_t place)
{
    // The high half comes first, so 65535 becomes {0, 0xFFFF} and sorts before 65536, which
    // becomes {1, 0}. At relies on this order to read forward.
    return {static_cast<char16_t>(place >> 16), static_cast<char16_t>(place & 0xFFFF)};
}

// Copied bytewise because the numbers lie unaligned in the payload, for example at offset 1.
uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t Get64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace

CUnitDecisions::CUnitDecisions() : m_sort(std::make_unique<CSpillSort>(kDecisionPayload)) {}

void CUnitDecisions::Clear()
{
    // The reader goes before the sort it reads from is replaced below.
    m_reader.reset();
    m_current = false;
    m_done = false;
    m_sort = std::make_unique<CSpillSort>(kDecisionPayload);
}

// Decisions may come in any order of places. Adding drops an open reader, so the next At starts
// over and sees the new decision too. A usual decision is stored without its DN, so At returns it
// with an empty dn and usual set.
void CUnitDecisions::Add(uint32_t place, const TUnitDecision& decision)
{
    m_reader.reset();
    m_current = false;
    uint8_t payload[kDecisionPayload];
    payload[0] = static_cast<uint8_t>(decision.kind);
    std::memcpy(payload + 1, &decision.number, 4);
    payload[5] = decision.unchanged ? 1 : 0;
    std::memcpy(payload + 6, &decision.keyHash, 8);
    payload[14] = decision.usual ? 1 : 0;
    m_sort->Add(PlaceKey(place), decision.usual ? std::u16string_view() : std::u16string_view(decision.dn), payload);
}

// Reads forward to the place and returns null when it has no decision. The result points into this
// object and is overwritten by a later call that reads on. With decisions at 2 and 5, At(3) stops
// on 5 and returns null, and a following At(5) finds the record already current.
const TUnitDecision* CUnitDecisions::At(uint32_t place)
{
    // The reader cannot go back, so an earlier place means reading again from the start.
    if (m_reader && m_current && m_place > place) m_reader.reset();
    if (!m_reader) {
        m_reader = m_sort->Read();
        m_current = false;
        m_done = false;
    }
    while (!m_done && (!m_current || m_place < place)) {
        if (!m_reader->Next(m_record)) {
            // Past the last decision: later places have none either.
            m_done = true;
            break;
        }
        const uint8_t* p = m_record.payload.data();
        m_place = (static_cast<uint32_t>(m_record.key[0]) << 16) | m_record.key[1];
        m_decision.kind = static_cast<TUnitDecision::EKind>(p[0]);
        m_decision.number = Get32(p + 1);
        m_decision.unchanged = p[5] != 0;
        m_decision.keyHash = Get64(p + 6);
        m_decision.usual = p[14] != 0;
        m_decision.dn = m_record.text;
        m_current = true;
    }
    return m_current && m_place == place ? &m_decision : nullptr;
}

// ---- the plan of one type -------------------------------------------------

CTypePlan::CTypePlan(std::u16string type, std::function<std::u16string(const std::u16string& key)> usualDn)
    : m_type(std::move(type)), m_usualDn(std::move(usualDn)), m_keys(std::make_unique<CSpillSort>(kUnitPayload)),
      m_targets(std::make_unique<CSpillSort>(2))
{
}

std::u16string CTypePlan::Name(const std::u16string& key) const { return m_type + u" " + key; }

// A unit without a key is merely counted, and Decide turns the count into one conflict. Units
// sharing a key are all kept, each with its own place.
void CTypePlan::FileUnit(uint32_t place, const std::optional<std::u16string>& key, const std::optional<TKept>& kept)
{
    if (!key) {
        ++m_keyless;
        return;
    }
    // Zeroed so that byte 4 stays 0 without a kept digest; Decide then leaves the bytes after it
    // alone.
    uint8_t payload[kUnitPayload] = {};
    std::memcpy(payload, &place, 4);
    if (kept) {
        payload[4] = 1;
        std::memcpy(payload + 5, &kept->held, 8);
        std::memcpy(payload + 13, kept->digest.data(), kept->digest.size());
    }
    m_keys->Add(*key, {}, payload);
}

// With file keys a and c and server keys b and c, a is created (or left out without
// createMissing), b is excess if deleteExcess is set, and c goes to the existing object. Conflicts
// are appended to those already in the list, and a unit in conflict over several holders gets no
// decision at all.
void CTypePlan::Decide(CServerObjects& server, const std::unordered_map<std::u16string, std::u16string>& others,
                       bool createMissing, bool deleteExcess, std::vector<std::u16string>& conflicts,
                       CUnitDecisions& decisions, bool keepTargets)
{
    const size_t recorded = server.Size();
    // One flag per server object, indexed by its number; set once a unit of the file is matched
    // with it.
    m_target.assign(recorded, false);
    m_targets = std::make_unique<CSpillSort>(2);
    // A target at its key's usual DN is kept without it.
    const auto target = [&](const std::u16string& key, const std::u16string& dn, bool exists, bool usual) {
        // Without keepTargets, ForEachTarget has nothing to visit, and CheckDeletedSubtrees cannot
        // notice units below a deleted object.
        if (!keepTargets) return;
        const uint8_t flags[2] = {static_cast<uint8_t>(exists ? 1 : 0), static_cast<uint8_t>(usual ? 1 : 0)};
        m_targets->Add(key, usual ? std::u16string_view() : std::u16string_view(dn), flags);
    };
    m_notCreated.clear();
    m_excess.clear();
    if (m_keyless > 0)
        conflicts.push_back(m_type + u": " + Count(m_keyless) +
                            u" units of the file carry no key, so no server object can be matched with them; "
                            u"restore from a file whose units all carry their keys");
    // The conflicts of the type by key, told in key order.
    std::vector<std::pair<std::u16string, std::u16string>> found;
    // The keys that would be created, by the folded DN they would get.
    CSpillSort toCreate(0);
    uint32_t created = 0;

    // The file's units and the server's objects, both in key order, side by side.
    CSpillSort::CReader units = m_keys->Read();
    CServerObjects::CReader objects = server.ByKey();
    CServerObjects::TObject object;
    bool haveObject = objects.Next(object);
    // Takes the current object as one the file does not hold and moves on. It must run before the
    // object is overwritten by the next one.
    const auto notInFile = [&] {
        if (deleteExcess) m_excess.push_back({object.dn, object.key});
        haveObject = objects.Next(object);
    };
    CSpillSort::TRecord unit;
    bool haveUnit = units.Next(unit);
    std::vector<CSpillSort::TRecord> same;
    std::vector<CServerObjects::TObject> holders;
    while (haveUnit) {
        // A copy, since the unit is moved from and refilled while its group is collected.
        const std::u16string key = unit.key;
        same.clear();
        while (haveUnit && unit.key == key) {
            same.push_back(std::move(unit));
            haveUnit = units.Next(unit);
        }
        while (haveObject && *object.key < key) notInFile();
        holders.clear();
        while (haveObject && *object.key == key) {
            holders.push_back(object);
            haveObject = objects.Next(object);
        }
        const uint64_t keyHash = TextHash(key);
        // Gives each unit of the group the same decision, so duplicates in the file go to the same
        // object. They keep unchanged false, as saving one of them may alter what the next would
        // find.
        const auto decide = [&](const TUnitDecision& decision, const TAttributeDigest* all) {
            for (const CSpillSort::TRecord& each : same) {
                TUnitDecision d = decision;
                const uint8_t* p = each.payload.data();
                // A unit whose key no other unit of the file carries finds
                // the object as the server holds it now.
                if (all && same.size() == 1 && p[4] && server.AllHeld(Get64(p + 5)))
                    d.unchanged = std::equal(all->begin(), all->end(), p + 13);
                decisions.Add(Get32(p), d);
            }
        };
        if (holders.size() > 1) {
            // Named in DN order: the concurrent searches find them in any order.
            std::vector<std::u16string> named;
            for (const auto& holder : holders) named.push_back(holder.dn);
            std::sort(named.begin(), named.end());
            // The units get no decision here, and the holders become neither targets nor excess;
            // the conflict alone stands for them.
            std::u16string text = Name(key) + u": the key is held by " + Count(named.size()) + u" server objects (";
            for (size_t i = 0; i < named.size(); ++i) text += (i ? u"; " : u"") + named[i];
            text += u"), so the unit cannot be matched with one of them; delete the ones that are not this unit, "
                    u"or give them their own keys, then restore again";
            found.emplace_back(key, std::move(text));
            continue;
        }
        if (holders.size() == 1) {
            const CServerObjects::TObject& holder = holders.front();
            m_target[holder.number] = true;
            const bool usual = holder.usual;
            target(key, holder.dn, true, usual);
            decide({TUnitDecision::EKind::Existing, holder.number, false, keyHash, usual, usual ? u"" : holder.dn},
                   &holder.all);
            continue;
        }
        // The units still get a decision, of kind None, but no target, as no object will exist for
        // them.
        if (!createMissing) {
            decide({TUnitDecision::EKind::None, CServerObjects::kNone, false, keyHash, false, {}}, nullptr);
            continue;
        }
        const std::u16string dn = m_usualDn(key);
        toCreate.Add(FoldDn(dn), key, nullptr);
        target(key, dn, false, true);
        // Objects to be created are numbered after the recorded ones: with 10 recorded, the first
        // gets 10 and the second 11, so the numbers never collide with an existing object's.
        decide({TUnitDecision::EKind::Created, static_cast<uint32_t>(recorded + created++), false, keyHash, true, {}},
               nullptr);
    }
    while (haveObject) notInFile();

    // A key created where a server object or another entry already is.
    if (toCreate.Count() > 0) {
        // A second merge, now by folded DN, which needs ByDn to deliver the objects in that order.
        // It also meets objects without a key, which the merge by key could not match.
        CSpillSort::CReader wanted = toCreate.Read();
        CServerObjects::CReader placed = server.ByDn();
        CServerObjects::TObject there;
        bool haveThere = placed.Next(there);
        std::u16string folded;
        for (CSpillSort::TRecord want; wanted.Next(want);) {
            while (haveThere && (folded = FoldDn(there.dn)) < want.key) haveThere = placed.Next(there);
            const std::u16string& key = want.text;
            const std::u16string dn = m_usualDn(key);
            // The loop above has just set folded for the current object. That object is not
            // skipped after a match, so two keys wanting the same DN are both reported.
            if (haveThere && folded == want.key) {
                found.emplace_back(key, Name(key) + u": the unit is missing on the server and would be created at " +
                                            dn + u", which the server object " + KeyText(there.key) +
                                            u" holds; delete or move that object (or give it this key if it is "
                                            u"this unit), or leave missing units out with -cb, then restore again");
                // The target was recorded before this check, so ForEachTarget has to leave the key
                // out.
                m_notCreated.insert(key);
                continue;
            }
            if (const auto other = others.find(want.key); other != others.end()) {
                found.emplace_back(key, Name(key) + u": the unit is missing on the server and would be created at " +
                                            dn + u", which an entry of class " + other->second +
                                            u" holds; delete or move that entry, or leave missing units out with "
                                            u"-cb, then restore again");
                m_notCreated.insert(key);
            }
        }
    }
    // Keys with several holders were found in key order, the others in DN order; sorting brings
    // both into one key order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, text] : found) conflicts.push_back(std::move(text));

    if (!deleteExcess) return;
    // Objects without a key can match no unit, so with deleteExcess they are excess as well.
    CServerObjects::CReader all = server.ByDn();
    for (CServerObjects::TObject each; all.Next(each);)
        if (!each.key) m_excess.push_back({each.dn, std::nullopt});
    // Excess objects may share a key; the DN then settles their order, whatever order they were
    // found in.
    std::stable_sort(m_excess.begin(), m_excess.end(), [](const TExcess& a, const TExcess& b) {
        if (a.key != b.key) return a.key < b.key; // none sorts first
        return a.dn < b.dn;
    });
}

// Visits the targets in key order, existing ones and those to be created, and works out usual DNs
// again from the key. Needs a Decide with keepTargets before it.
void CTypePlan::ForEachTarget(const std::function<void(const std::u16string& key, const TTarget& target)>& each) const
{
    CSpillSort::CReader targets = m_targets->Read();
    for (CSpillSort::TRecord target; targets.Next(target);) {
        if (m_notCreated.count(target.key)) continue;
        each(target.key, TTarget{target.payload[1] ? m_usualDn(target.key) : target.text, target.payload[0] != 0});
    }
}

// Returns the folded DNs of excess objects lying below another excess object, which go with it. If
// CN=A,DC=x is excess, an excess CN=B,CN=A,DC=x is returned, while a restore target or kept object
// there is a conflict.
std::set<std::u16string> CheckDeletedSubtrees(const std::vector<CTypePlan>& plans,
                                              std::vector<std::u16string>& conflicts,
                                              const std::vector<std::pair<std::u16string, std::u16string>>& kept)
{
    // Folded DN of each excess object -> what it is, for the texts.
    std::unordered_map<std::u16string, std::u16string> deleted;
    for (const CTypePlan& plan : plans)
        for (const auto& excess : plan.Excess())
            deleted.emplace(FoldDn(excess.dn), plan.Type() + u" " + (excess.key ? *excess.key : u"(no key)") +
                                                   u" at " + excess.dn);
    std::set<std::u16string> below;
    // Also the way out when nothing is to be deleted, as the plans then list no excess.
    if (deleted.empty()) return below;
    // The nearest excess object above dn, or null.
    const auto deletedAbove = [&](const std::u16string& dn) -> const std::u16string* {
        // Starts at the parent, so an excess object does not count as lying below itself, and
        // climbs until no parent is left.
        for (std::u16string up = ParentDn(FoldDn(dn)); !up.empty(); up = ParentDn(up)) {
            const auto found = deleted.find(up);
            if (found != deleted.end()) return &found->second;
        }
        return nullptr;
    };
    for (const CTypePlan& plan : plans) {
        for (const auto& excess : plan.Excess())
            if (deletedAbove(excess.dn)) below.insert(FoldDn(excess.dn));
        // Targets still to be created are checked too, since their place would lie in a deleted
        // subtree.
        plan.ForEachTarget([&](const std::u16string& key, const CTypePlan::TTarget& target) {
            if (const std::u16string* above = deletedAbove(target.dn))
                conflicts.push_back(plan.Type() + u" " + key + u": the unit's object at " + target.dn +
                                    u" lies below " + *above +
                                    u", which -dl deletes with everything below it as the file does not hold it; "
                                    u"move one of them, or restore without -dl, then restore again");
        });
    }
    // These objects belong to no plan's targets, so the loop above cannot have covered them.
    for (const auto& [name, dn] : kept)
        if (const std::u16string* above = deletedAbove(dn))
            conflicts.push_back(name + u": the object at " + dn + u", which the selection leaves as it is, lies below " +
                                *above + u", which -dl deletes with everything below it as the file does not hold it; "
                                         u"select its type too, move one of them, or restore without -dl, then "
                                         u"restore again");
    return below;
}

} // namespace bcp
