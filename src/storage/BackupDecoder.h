#pragma once
// The one reading of a backup file's texts: the header records and the unit
// XML made into what a restore uses. Whatever a text does not give exactly
// goes to a problem sink: the test of a file keeps every problem, the
// restore's reader stops at the first that leaves it no value to use.

#include <exception>
#include <string>
#include <vector>

#include "model/Backup.h"
#include "model/Schema.h"
#include "support/Value.h"

namespace bcp {

enum class EProblem {
    // The text is not well-formed XML; what is the parser's description.
    NotXml,
    // A node the reading needs is not there; node is its location path.
    NotFound,
    // The text gives no unit at all for another reason (another root, no
    // type, nested too deep, U+0000).
    Unreadable,
    // A value does not read as its type at all; cause holds the failure.
    BadValue,
    // What is read is not exactly what the text says, part of the text is
    // not read, or a server would refuse the value: a restore would not
    // write what the file holds.
    Unsafe,
};

struct TProblem {
    EProblem kind = EProblem::Unsafe;
    std::u16string where;  // the record or stream: "SchemeVersion", "computer/{…}"
    std::u16string what;   // what is wrong, for a reader of the report
    std::u16string node;   // NotFound: the missing node's path ("Version/Minor")
    std::exception_ptr cause;  // BadValue: the conversion's failure
};

class IProblemSink {
public:
    // Told of each problem in the order found; may throw to stop the reading.
    virtual void Problem(const TProblem& problem) = 0;
    // Whether the sink wants the problems that leave a usable value
    // (EProblem::Unsafe): a reader that only needs the values skips the
    // checks that find them.
    virtual bool Strict() const = 0;

protected:
    ~IProblemSink() = default;
};

// Keeps every problem as one line "<where>: <what>".
class CProblemList final : public IProblemSink {
public:
    void Problem(const TProblem& problem) override { lines.push_back(problem.where + u": " + problem.what); }
    bool Strict() const override { return true; }

    std::vector<std::u16string> lines;
};

// A record or value from the file, safe for a terminal: control characters
// as \xHH, and texts longer than limit cut.
std::u16string ShownText(std::u16string_view text, size_t limit = 40);

// The header records. Each returns false when the record gives no value;
// where names it in problems.
bool DecodeSchemaVersion(const std::u16string& text, IProblemSink& sink, TSchemaVersion& version);
bool DecodeDomainInfo(const std::u16string& text, IProblemSink& sink, TDomainInfo& info);
bool DecodeBackupDate(const std::u16string& text, IProblemSink& sink, torva::SystemTime& date);

// Told, for each attribute of the type in the table's order, of the text
// of its element (null when the unit has none), before its value is made.
class IUnitObserver {
public:
    virtual void Attribute(const std::u16string& name, const std::u16string* text) = 0;

protected:
    ~IUnitObserver() = default;
};

// One unit stream of the storage of storageType: the unit a restore makes
// of it, and the text of its key (empty when it has none). where names the
// stream in problems. Returns false when the text gives no unit.
bool DecodeUnit(const std::u16string& text, const std::u16string& storageType, const TUnitInfo& info,
                const std::u16string& where, IProblemSink& sink, CUnit& unit, std::u16string& key,
                IUnitObserver* observer = nullptr);

// The text of the key of one unit stream, as DecodeUnit gives it, with no
// other value read: for a listing of a file's units. Returns false, with a
// problem, when the text gives no key.
bool DecodeUnitKey(const std::u16string& text, const TUnitInfo& info, const std::u16string& where, IProblemSink& sink,
                   std::u16string& key);

} // namespace bcp
