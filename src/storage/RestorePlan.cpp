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
    if (key) m_keys.insert(*key);
    else ++m_keyless;
}

void CTypePlan::Decide(const CServerObjects& server, const std::unordered_map<std::u16string, std::u16string>& others,
                       bool createMissing, bool deleteExcess, std::vector<std::u16string>& conflicts)
{
    m_targets.clear();
    m_excess.clear();
    if (m_keyless > 0)
        conflicts.push_back(m_type + u": " + Count(m_keyless) +
                            u" units of the file carry no key, so no server object can be matched with them; "
                            u"restore from a file whose units all carry their keys");
    for (const std::u16string& key : m_keys) {
        const std::vector<std::u16string> holders = server.Holding(key);
        if (holders.size() > 1) {
            std::u16string text = Name(key) + u": the key is held by " + Count(holders.size()) + u" server objects (";
            for (size_t i = 0; i < holders.size(); ++i) text += (i ? u"; " : u"") + holders[i];
            text += u"), so the unit cannot be matched with one of them; delete the ones that are not this unit, "
                    u"or give them their own keys, then restore again";
            conflicts.push_back(std::move(text));
            continue;
        }
        if (holders.size() == 1) {
            m_targets.emplace(key, TTarget{holders.front(), true});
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
        m_targets.emplace(key, TTarget{dn, false});
    }
    if (!deleteExcess) return;
    server.ForEach([&](const std::u16string& dn, const std::optional<std::u16string>& key) {
        if (!key || !m_keys.count(*key)) m_excess.push_back({dn, key});
    });
    std::stable_sort(m_excess.begin(), m_excess.end(), [](const TExcess& a, const TExcess& b) {
        if (a.key != b.key) return a.key < b.key; // none sorts first
        return a.dn < b.dn;
    });
}

const CTypePlan::TTarget* CTypePlan::TargetOf(const std::u16string& key) const
{
    const auto found = m_targets.find(key);
    return found == m_targets.end() ? nullptr : &found->second;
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
        std::vector<std::pair<std::u16string, const CTypePlan::TTarget*>> targets;
        for (const auto& [key, target] : plan.Targets()) targets.emplace_back(key, &target);
        std::sort(targets.begin(), targets.end());
        for (const auto& [key, target] : targets)
            if (const std::u16string* above = deletedAbove(target->dn))
                conflicts.push_back(plan.Type() + u" " + key + u": the unit's object at " + target->dn +
                                    u" lies below " + *above +
                                    u", which -dl deletes with everything below it as the file does not hold it; "
                                    u"move one of them, or restore without -dl, then restore again");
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
