#pragma once
// Ranged values: above a server's limit of values per attribute, an entry
// carries "name;range=low-high" in place of "name", and the rest must be
// read with further requests for "name;range=<high+1>-*" until a range
// ends in "*".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace LdapHelper {

struct value_range {
    std::string name;   // the attribute's name without the range option
    uint32_t low = 0;
    uint32_t high = 0;  // the last value's index; not used when last is set
    bool last = false;  // the range ends in "*": no values follow
};

// The range an attribute description names ("member;range=0-1499",
// "member;range=1500-*", the option in any case and among other options),
// or nothing when it names none or a malformed one.
std::optional<value_range> parse_range(std::string_view description);

// One base read of an attribute from a value on, with the object's uSNChanged.
struct range_answer {
    std::optional<value_range> range;  // the range the values came in; none when they came unranged
    bool found = false;                // the attribute came, ranged or not
    std::vector<std::string> values;
    std::optional<std::string> stamp;  // the object's uSNChanged in that read
};

// The description that asks for the values from low on: "name;range=low-*".
std::string range_request(const std::string& name, uint32_t low);

// The attribute that proves an object did not change between two reads: the
// object's update sequence number, which every change to it raises.
inline constexpr std::string_view kChangeStamp = "uSNChanged";

// The description names kChangeStamp, in any case and without options.
bool names_change_stamp(std::string_view description);

} // namespace LdapHelper
