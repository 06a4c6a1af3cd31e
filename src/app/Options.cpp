#include "app/Options.h"

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "support/Ascii.h"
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

namespace {

constexpr unsigned kServerCommands = CMD_BACKUP | CMD_RESTORE;

const std::vector<TOptionSpec> kOptions = {
    // name      alias         kind                  value  secret commands        precedence
    {u"-g", nullptr, EOptionKind::Command, false, false, CMD_INFO, 1},
    {u"-t", nullptr, EOptionKind::Command, false, false, CMD_TEST, 2},
    {u"-x", nullptr, EOptionKind::Command, false, false, CMD_EXPORT, 3},
    {u"-b", nullptr, EOptionKind::Command, false, false, CMD_BACKUP, 4},
    {u"-r", nullptr, EOptionKind::Command, false, false, CMD_RESTORE, 5},
    {u"-f", nullptr, EOptionKind::Setting, true, false, CMD_ALL, 0},
    {u"-l", nullptr, EOptionKind::Setting, true, false, kServerCommands, 0},
    {u"-ls", nullptr, EOptionKind::Setting, true, false, kServerCommands, 0},
    {u"-un", nullptr, EOptionKind::Setting, true, false, kServerCommands, 0},
    {u"-up", nullptr, EOptionKind::Setting, true, true, kServerCommands, 0},
    {u"-dl", nullptr, EOptionKind::Setting, false, false, CMD_RESTORE, 0},
    {u"-cb", nullptr, EOptionKind::Setting, false, false, CMD_RESTORE, 0},
    {u"-rf", nullptr, EOptionKind::Setting, false, false, CMD_BACKUP, 0},
    {u"-is", nullptr, EOptionKind::Setting, false, false, CMD_RESTORE, 0},
    {u"-n", u"--dry-run", EOptionKind::Setting, false, false, CMD_RESTORE, 0},
    {u"-h", u"--help", EOptionKind::Answer, false, false, CMD_ALL, 0},
    {u"--version", nullptr, EOptionKind::Answer, false, false, CMD_ALL, 0},
    // Of two names a slip is as near to, the earlier is suggested: the
    // names added to the tool stand after the first ones, so that "-ll"
    // still gets "-l".
    {u"-lu", nullptr, EOptionKind::Command, false, false, CMD_LIST, 6},
    {u"-j", nullptr, EOptionKind::Setting, true, false, CMD_ALL, 0},
    {u"-c", nullptr, EOptionKind::Command, false, false, CMD_COMPARE, 7},
    {u"-o", nullptr, EOptionKind::Setting, true, false, CMD_RESTORE | CMD_EXPORT | CMD_TEST | CMD_COMPARE, 0},
};

// Edits (a letter replaced, dropped, added, or two neighbours swapped) that
// turn a into b, letters compared without their case.
size_t Edits(std::u16string_view a, std::u16string_view b)
{
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = torva::ascii_lower(a[i - 1]) == torva::ascii_lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && torva::ascii_lower(a[i - 1]) == torva::ascii_lower(b[j - 2]) &&
                torva::ascii_lower(a[i - 2]) == torva::ascii_lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

} // namespace

const std::vector<TOptionSpec>& OptionSpecs() { return kOptions; }

const TOptionSpec* FindOption(std::u16string_view name)
{
    for (const TOptionSpec& spec : kOptions)
        if (name == spec.name || (spec.alias && name == spec.alias)) return &spec;
    return nullptr;
}

const TOptionSpec* FindOptionA(std::string_view utf8)
{
    // The names are ASCII: compared unit by unit, with no wide copy of an
    // argument that may be a password.
    const auto same = [utf8](const char16_t* name) {
        const std::u16string_view known(name);
        if (known.size() != utf8.size()) return false;
        for (size_t i = 0; i < known.size(); ++i)
            if (known[i] != static_cast<unsigned char>(utf8[i])) return false;
        return true;
    };
    for (const TOptionSpec& spec : kOptions)
        if (same(spec.name) || (spec.alias && same(spec.alias))) return &spec;
    return nullptr;
}

const TOptionSpec& CommandOption(ECommand command)
{
    for (const TOptionSpec& spec : kOptions)
        if (spec.kind == EOptionKind::Command && spec.commands == command) return spec;
    throw std::invalid_argument("no option names that command");
}

const TOptionSpec* NearestOption(std::u16string_view unknown)
{
    // Long names allow two slips, short ones one.
    const TOptionSpec* best = nullptr;
    size_t bestEdits = 0;
    for (const TOptionSpec& spec : kOptions) {
        for (const char16_t* name : {spec.name, spec.alias}) {
            if (!name) continue;
            const std::u16string_view known(name);
            const size_t allowed = known.size() >= 6 ? 2 : 1;
            const size_t edits = Edits(unknown, known);
            // Any two names of one letter are one slip apart ("-o" and "-b"),
            // which says nothing: such a pair is close only when its letters
            // differ in case alone, which counts as no slip.
            if (known.size() == 2 && unknown.size() == 2 && edits == 1) continue;
            if (edits > allowed || (best && edits >= bestEdits)) continue;
            best = &spec;
            bestEdits = edits;
        }
    }
    return best;
}

bool IsGiven(const COptionTable& options, const TOptionSpec& spec)
{
    return options.IsPresent(spec.name) || (spec.alias && options.IsPresent(spec.alias));
}

ECommand ChosenCommand(const COptionTable& options)
{
    const TOptionSpec* winner = nullptr;
    for (const TOptionSpec& spec : kOptions)
        if (spec.kind == EOptionKind::Command && IsGiven(options, spec) &&
            (!winner || spec.precedence < winner->precedence))
            winner = &spec;
    return winner ? static_cast<ECommand>(winner->commands) : CMD_NONE;
}

std::vector<size_t> COptionTable::ValueArgumentIndices(const std::u16string& name) const
{
    const auto it = m_valueSources.find(name);
    return it == m_valueSources.end() ? std::vector<size_t>{} : it->second;
}

} // namespace bcp
