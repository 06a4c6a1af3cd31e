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
    : m_type(std::move(type)), m_usualDn(std::move(usualDn))
{
}

std::u16string CTypePlan::Name(const std::u16string& key) const { return m_type + u" " + key; }

void CTypePlan::FileUnit(const std::optional<std::u16string>& key)
{
    if (!key) {
        ++m_keyless;
        return;
    }
    m_keys.push_back({m_text.Add(*key), {}, EDecision::None});
    m_sorted = false;
}

void CTypePlan::SortKeys()
{
    if (m_sorted) return;
    std::sort(m_keys.begin(), m_keys.end(),
              [this](const TKey& a, const TKey& b) { return m_text.Compare(a.key, b.key) < 0; });
    m_keys.erase(std::unique(m_keys.begin(), m_keys.end(),
                             [this](const TKey& a, const TKey& b) { return m_text.Compare(a.key, b.key) == 0; }),
                 m_keys.end());
    m_keys.shrink_to_fit();
    m_sorted = true;
}

size_t CTypePlan::Find(std::u16string_view key) const
{
    if (!m_sorted) return m_keys.size();
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key, [this](const TKey& entry, std::u16string_view k) {
        return m_text.Compare(entry.key, k) < 0;
    });
    return at != m_keys.end() && m_text.Compare(at->key, key) == 0 ? static_cast<size_t>(at - m_keys.begin())
                                                                    : m_keys.size();
}

void CTypePlan::Decide(const CServerObjects& server, const std::unordered_map<std::u16string, std::u16string>& others,
                       bool createMissing, bool deleteExcess, std::vector<std::u16string>& conflicts)
{
    SortKeys();
    for (TKey& entry : m_keys) entry.decision = EDecision::None;
    m_excess.clear();
    if (m_keyless > 0)
        conflicts.push_back(m_type + u": " + Count(m_keyless) +
                            u" units of the file carry no key, so no server object can be matched with them; "
                            u"restore from a file whose units all carry their keys");
    for (TKey& entry : m_keys) {
        const std::u16string key = m_text.Get(entry.key);
        const std::vector<std::u16string> holders = server.Holding(key);
        if (holders.size() > 1) {
            // Named in DN order: the concurrent searches find them in any order.
            std::vector<std::u16string> named = holders;
            std::sort(named.begin(), named.end());
            std::u16string text = Name(key) + u": the key is held by " + Count(named.size()) + u" server objects (";
            for (size_t i = 0; i < named.size(); ++i) text += (i ? u"; " : u"") + named[i];
            text += u"), so the unit cannot be matched with one of them; delete the ones that are not this unit, "
                    u"or give them their own keys, then restore again";
            conflicts.push_back(std::move(text));
            continue;
        }
        if (holders.size() == 1) {
            if (holders.front() == m_usualDn(key)) {
                entry.decision = EDecision::ExistingAtUsualDn;
            } else {
                entry.decision = EDecision::Existing;
                entry.dn = m_text.Add(holders.front());
            }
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
        entry.decision = EDecision::Created;
    }
    if (!deleteExcess) return;
    server.ForEach([&](const std::u16string& dn, const std::optional<std::u16string>& key) {
        if (!key || Find(*key) == m_keys.size()) m_excess.push_back({dn, key});
    });
    std::stable_sort(m_excess.begin(), m_excess.end(), [](const TExcess& a, const TExcess& b) {
        if (a.key != b.key) return a.key < b.key; // none sorts first
        return a.dn < b.dn;
    });
}

std::optional<CTypePlan::TTarget> CTypePlan::TargetAt(const TKey& entry) const
{
    switch (entry.decision) {
    case EDecision::None: return std::nullopt;
    case EDecision::Existing: return TTarget{m_text.Get(entry.dn), true};
    case EDecision::ExistingAtUsualDn: return TTarget{m_usualDn(m_text.Get(entry.key)), true};
    case EDecision::Created: return TTarget{m_usualDn(m_text.Get(entry.key)), false};
    }
    return std::nullopt;
}

std::optional<CTypePlan::TTarget> CTypePlan::TargetOf(const std::u16string& key) const
{
    const size_t at = Find(key);
    return at == m_keys.size() ? std::nullopt : TargetAt(m_keys[at]);
}

void CTypePlan::ForEachTarget(const std::function<void(const std::u16string& key, const TTarget& target)>& each) const
{
    for (const TKey& entry : m_keys)
        if (const auto target = TargetAt(entry)) each(m_text.Get(entry.key), *target);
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
