#pragma once
// The option table of the command line: option name -> its values.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bcp {

class COptionTable {
public:
    COptionTable() = default;
    ~COptionTable();
    COptionTable(const COptionTable&) = delete;
    COptionTable& operator=(const COptionTable&) = delete;

    // Fills the table from args (args[0], the program path, is skipped) and
    // returns the number of distinct options. An argument is an option when
    // it has two characters or more, begins with "-" and its second
    // character is not a digit; the value right after an option is consumed
    // with it, later values are appended to the current option's list, and
    // an option given again keeps its first entry.
    size_t Parse(const std::vector<std::u16string>& args);

    bool IsPresent(const std::u16string& name) const;
    // The first value of the option; throws COptionValueMissing when the
    // option is absent or has no value.
    const std::u16string& GetFirstValue(const std::u16string& name) const;

    // Indices (into the parsed args) of every argument taken as a value of
    // the option, kept or dropped; used to wipe secrets from the process.
    std::vector<size_t> ValueArgumentIndices(const std::u16string& name) const;

    // Overwrites every value of the option with zero bytes and empties its
    // list; the option stays present.
    void WipeValues(const std::u16string& name);

    const std::map<std::u16string, std::vector<std::u16string>>& Entries() const { return m_options; }
    size_t Size() const { return m_options.size(); }

private:
    std::map<std::u16string, std::vector<std::u16string>> m_options;
    std::map<std::u16string, std::vector<size_t>> m_valueSources;
};

// The commands, as bits, so that an option can name the commands it serves.
enum ECommand : unsigned {
    CMD_NONE = 0,
    CMD_INFO = 1u << 0,     // -g
    CMD_TEST = 1u << 1,     // -t
    CMD_EXPORT = 1u << 2,   // -x
    CMD_BACKUP = 1u << 3,   // -b
    CMD_RESTORE = 1u << 4,  // -r
    CMD_LIST = 1u << 5,     // -lu
    CMD_COMPARE = 1u << 6,  // -c
    CMD_ALL = CMD_INFO | CMD_TEST | CMD_EXPORT | CMD_BACKUP | CMD_RESTORE | CMD_LIST | CMD_COMPARE,
};

enum class EOptionKind {
    Command,  // names the command of the run; the one of lowest precedence value wins
    Setting,  // a value or flag of the commands it serves
    Answer,   // answered alone, before anything else (help, version)
};

// One option the tool knows.
struct TOptionSpec {
    const char16_t* name;
    const char16_t* alias;   // a second name of the same option, or null
    EOptionKind kind;
    bool takesValue;
    bool secret;             // its value is wiped from the command line and never shown
    unsigned commands;       // ECommand bits of the commands it serves
    int precedence;          // commands only: 1 wins over 2, and so on
};

// Every option the tool knows: the first commands in the order of their
// precedence, their settings, then the options added after them.
const std::vector<TOptionSpec>& OptionSpecs();
// The option of that name or alias, or null.
const TOptionSpec* FindOption(std::u16string_view name);
// The same for an argument as the process got it (UTF-8).
const TOptionSpec* FindOptionA(std::string_view utf8);
// The command option of that command (-g for CMD_INFO, ...).
const TOptionSpec& CommandOption(ECommand command);
// A known option that a slip of the keyboard could have turned into
// unknown (one letter wrong, missing, added or two swapped; letters of
// another case), or null when none is that close.
const TOptionSpec* NearestOption(std::u16string_view unknown);

// Whether the option, by its name or its alias, is in the table.
bool IsGiven(const COptionTable& options, const TOptionSpec& spec);
// The command of the run: of the command options given, the one that wins.
// CMD_NONE when none is given.
ECommand ChosenCommand(const COptionTable& options);

// Thrown by GetFirstValue. Not a std::exception on purpose: the callers
// that catch everything else as a wrong value must not take it for one.
struct COptionValueMissing {};

} // namespace bcp
