#include "storage/RestorePlan.h"

#include <algorithm>

#include "support/Strings.h"

namespace bcp {

namespace {

std::u16string Count(size_t n) { return torva::itow(static_cast<int64_t>(n)); }

std::u16string KeyText(const std::optional<std::u16string>& key)
{
    return key ? u"with key " + *key : std::u16string(u"without a key");
}

} // namespace

CTypePlan::CTypePlan(std::u16string type, std::function<std::u16string(const std::u16string& key)> usualDn)
    : m_type(std::move(type)), m_usualDn(std::move(usualDn)), m_keys(std::make_unique<CUnitKeyOrder>())
{
}

std::u16string CTypePlan::Name(const std::u16string& key) const { return m_type + u" " + key; }

void CTypePlan::FileUnit(const std::optional<std::u16string>& key)
{
    if (!key) {
        ++m_keyless;
        return;
    }
    m_keys->Add(0, 0, *key);
}

bool CTypePlan::Created(const std::u16string& key) const
{
    bool found = false;
    m_createdIndex.Find(TextHash(key), m_createdHashes, [&](uint32_t number) {
        found = found || m_createdText.Equals(m_created[number], key);
    });
    return found;
}

void CTypePlan::Decide(const CServerObjects& server, const std::unordered_map<std::u16string, std::u16string>& others,
                       bool createMissing, bool deleteExcess, std::vector<std::u16string>& conflicts)
{
    m_server = &server;
    m_inFile.assign(server.Size(), false);
    m_target.assign(server.Size(), false);
    m_createdText = CTextStore();
    m_created.clear();
    m_createdHashes = THashes();
    m_createdIndex = CHashIndex();
    m_excess.clear();
    if (m_keyless > 0)
        conflicts.push_back(m_type + u": " + Count(m_keyless) +
                            u" units of the file carry no key, so no server object can be matched with them; "
                            u"restore from a file whose units all carry their keys");
    // Each key once, in key order.
    CUnitKeyOrder::CReader keys = m_keys->Read(0);
    std::u16string key;
    bool any = false;
    for (TKeyedUnit next; keys.Next(next);) {
        if (any && next.key == key) continue;
        any = true;
        key = std::move(next.key);
        const std::vector<uint32_t> holders = server.HoldersOf(key);
        for (const uint32_t number : holders) m_inFile[number] = true;
        if (holders.size() > 1) {
            // Named in DN order: the concurrent searches find them in any order.
            std::vector<std::u16string> named;
            for (const uint32_t number : holders) named.push_back(server.DnAt(number));
            std::sort(named.begin(), named.end());
            std::u16string text = Name(key) + u": the key is held by " + Count(named.size()) + u" server objects (";
            for (size_t i = 0; i < named.size(); ++i) text += (i ? u"; " : u"") + named[i];
            text += u"), so the unit cannot be matched with one of them; delete the ones that are not this unit, "
                    u"or give them their own keys, then restore again";
            conflicts.push_back(std::move(text));
            continue;
        }
        if (holders.size() == 1) {
            m_target[holders.front()] = true;
            continue;
        }
        if (!createMissing) continue;
        const std::u16string dn = m_usualDn(key);
        if (std::optional<std::u16string> held; server.KeyAt(dn, held)) {
            conflicts.push_back(Name(key) + u": the unit is missing on the server and would be created at " + dn +
                                u", which the server object " + KeyText(held) +
                                u" holds; delete or move that object (or give it this key if it is this unit), or "
                                u"leave missing units out with -cb, then restore again");
            continue;
        }
        if (const auto other = others.find(FoldDn(dn)); other != others.end()) {
            conflicts.push_back(Name(key) + u": the unit is missing on the server and would be created at " + dn +
                                u", which an entry of class " + other->second + u" holds; delete or move that " +
                                u"entry, or leave missing units out with -cb, then restore again");
            continue;
        }
        const auto number = static_cast<uint32_t>(m_created.size());
        m_created.push_back(m_createdText.Add(key));
        m_createdHashes.push_back(TextHash(key));
        m_createdIndex.Insert(number, m_createdHashes[number], m_createdHashes);
    }
    if (!deleteExcess) return;
    uint32_t number = 0;
    server.ForEach([&](const std::u16string& dn, const std::optional<std::u16string>& held) {
        if (!held || number >= m_inFile.size() || !m_inFile[number]) m_excess.push_back({dn, held});
        ++number;
    });
    std::stable_sort(m_excess.begin(), m_excess.end(), [](const TExcess& a, const TExcess& b) {
        if (a.key != b.key) return a.key < b.key; // none sorts first
        return a.dn < b.dn;
    });
}

std::optional<CTypePlan::TTarget> CTypePlan::TargetOf(const std::u16string& key) const
{
    if (!m_server) return std::nullopt;
    const std::vector<uint32_t> holders = m_server->HoldersOf(key);
    if (holders.size() == 1 && holders.front() < m_target.size() && m_target[holders.front()])
        return TTarget{m_server->DnAt(holders.front()), true};
    // An object created for a key is recorded without one: the key stays
    // without a holder.
    if (holders.empty() && Created(key)) return TTarget{m_usualDn(key), false};
    return std::nullopt;
}

void CTypePlan::ForEachTarget(const std::function<void(const std::u16string& key, const TTarget& target)>& each) const
{
    if (!m_server) return;
    CUnitKeyOrder::CReader keys = m_keys->Read(0);
    std::u16string key;
    bool any = false;
    for (TKeyedUnit next; keys.Next(next);) {
        if (any && next.key == key) continue;
        any = true;
        key = std::move(next.key);
        if (const auto target = TargetOf(key)) each(key, *target);
    }
}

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
    if (deleted.empty()) return below;
    // The nearest excess object above dn, or null.
    const auto deletedAbove = [&](const std::u16string& dn) -> const std::u16string* {
        for (std::u16string up = ParentDn(FoldDn(dn)); !up.empty(); up = ParentDn(up)) {
            const auto found = deleted.find(up);
            if (found != deleted.end()) return &found->second;
        }
        return nullptr;
    };
    for (const CTypePlan& plan : plans) {
        for (const auto& excess : plan.Excess())
            if (deletedAbove(excess.dn)) below.insert(FoldDn(excess.dn));
        plan.ForEachTarget([&](const std::u16string& key, const CTypePlan::TTarget& target) {
            if (const std::u16string* above = deletedAbove(target.dn))
                conflicts.push_back(plan.Type() + u" " + key + u": the unit's object at " + target.dn +
                                    u" lies below " + *above +
                                    u", which -dl deletes with everything below it as the file does not hold it; "
                                    u"move one of them, or restore without -dl, then restore again");
        });
    }
    for (const auto& [name, dn] : kept)
        if (const std::u16string* above = deletedAbove(dn))
            conflicts.push_back(name + u": the object at " + dn + u", which the selection leaves as it is, lies below " +
                                *above + u", which -dl deletes with everything below it as the file does not hold it; "
                                         u"select its type too, move one of them, or restore without -dl, then "
                                         u"restore again");
    return below;
}

} // namespace bcp
