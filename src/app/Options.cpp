/*
 * Splits the command line into a map from option name to values and a parallel map from option
 * name to argument positions. Parse fills both in one pass, before any lookup. The positions
 * include values the table dropped, so a caller can wipe those arguments too.
 */
#include "app/Options.h"

#include <cwctype>

#include "support/Secret.h"

namespace bcp {

namespace {

bool IsOption(const std::u16string& arg)
{
    // "-5" and a lone "-" therefore count as values, while "-Secret1" starts an option.
    return arg.size() >= 2 && arg[0] == u'-' && !std::iswdigit(static_cast<wint_t>(arg[1]));
}

} // namespace

size_t COptionTable::Parse(const std::vector<std::u16string>& args)
{
    m_options.clear();
    m_valueSources.clear();
    std::u16string current;
    bool haveCurrent = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        if (IsOption(arg)) {
            current = arg;
            haveCurrent = true;
            std::u16string value;
            if (i + 1 < args.size() && !IsOption(args[i + 1])) {
                value = args[++i];
                m_valueSources[current].push_back(i);
            }
            std::vector<std::u16string> values;
            // An empty argument is consumed but not stored: after -f "" the option is present, yet
            // GetFirstValue throws.
            if (!value.empty()) values.push_back(std::move(value));
            // An option given again keeps its first entry; the new value is
            // dropped, and wiped, since it may be a password.
            const auto [entry, inserted] = m_options.try_emplace(current, std::move(values));
            // try_emplace leaves its argument unmoved when the key exists, so the text is still
            // here to wipe.
            if (!inserted)
                for (auto& dropped : values) torva::WipeText(dropped);
        } else if (haveCurrent) {
            // With "-f a -f b c" the list becomes a, c: b is dropped, c joins the first entry.
            m_options[current].push_back(arg);
            m_valueSources[current].push_back(i);
        }
    }
    return m_options.size();
}

COptionTable::~COptionTable()
{
    // Any value or name may be a password: nothing is left in freed memory.
    while (!m_options.empty()) {
        // Keys are const inside the map; only an extracted node lets the name be overwritten.
        auto node = m_options.extract(m_options.begin());
        torva::WipeText(node.key());
        for (auto& value : node.mapped()) torva::WipeText(value);
    }
}

void COptionTable::WipeValues(const std::u16string& name)
{
    const auto it = m_options.find(name);
    if (it == m_options.end()) return;
    for (auto& value : it->second) torva::WipeText(value);
    it->second.clear();
}

bool COptionTable::IsPresent(const std::u16string& name) const { return m_options.count(name) != 0; }

const std::u16string& COptionTable::GetFirstValue(const std::u16string& name) const
{
    const auto it = m_options.find(name);
    if (it == m_options.end() || it->second.empty()) throw COptionValueMissing();
    return it->second.front();
}

std::vector<size_t> COptionTable::ValueArgumentIndices(const std::u16string& name) const
{
    const auto it = m_valueSources.find(name);
    return it == m_valueSources.end() ? std::vector<size_t>{} : it->second;
}

} // namespace bcp
