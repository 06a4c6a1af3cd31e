#pragma once
// The value lines that stand under an "update" line of a restore preview and
// a "changed" line of a comparison: per attribute, what it holds on one side
// (the server, or the older file) and on the other (the backup file, or the
// newer file), made safe and short for a terminal.

#include <cstdint>
#include <span>
#include <string>

#include "model/Backup.h"
#include "model/Schema.h"

namespace bcp {

// One attribute that differs: its values before (on the server, in the
// older file) and after (in the backup file, in the newer file).
struct TValueChange {
    std::u16string name;
    EType type = EType::String;
    attr_value before;
    attr_value after;
};

// Shown in place of a side that holds no value, of an empty value, and of
// the values of a secret attribute.
inline constexpr const char* kNoValue = "(none)";
inline constexpr const char* kEmptyValue = "(empty)";
inline constexpr const char* kSecretMask = "********";
// The longest value text shown whole, in characters; a longer one is cut
// and followed by "... (<n> bytes)", n the whole value's length.
inline constexpr size_t kValueWidth = 80;
// Values of each sign a multi-valued line lists before it counts the rest.
inline constexpr size_t kListedValues = 10;

// The text one value is shown as: a text (String, MultiString, Int, Bool)
// that is valid UTF-8 of printable characters stands as it is; a SID, GUID
// or Blob, and a text that holds a control, format or line-separator
// character, leading or trailing white space, a leading ":" or one of the
// words above, is "::" and the base64 of its bytes. Cut as kValueWidth says.
std::string ValueText(std::span<const uint8_t> value, EType type);

// "    <name>: <before> -> <after>" (no line break) for an attribute of one value a side;
// for a multi-valued one (MultiString, or a side holding several values)
// "    <name>: + <added>, ..., - <removed>, ...": the values only after
// holds, then those only before holds, at most kListedValues of each sign,
// the rest counted as "(<n> more added)" / "(<n> more removed)". A secret
// attribute shows kSecretMask for a side that holds a value.
std::string ValueLine(const TValueChange& change);

} // namespace bcp
