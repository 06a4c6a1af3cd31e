#pragma once
// The option table of the command line: option name -> its values.

#include <cstddef>
#include <map>
#include <string>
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

// Thrown by GetFirstValue. Not a std::exception on purpose: the callers
// that catch everything else as a wrong value must not take it for one.
struct COptionValueMissing {};

} // namespace bcp
