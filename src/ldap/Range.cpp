// Ranged values: reading the attribute descriptions of a ranged answer, and
// completing an attribute by reading its further ranges by DN.

#include "ldap/Range.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>

#include "ldap/Client.h"
#include "ldap/Controls.h"
#include "ldap/Errors.h"
#include "ldap/LdapObject.h"
#include "ldap/LdapSession.h"
#include "ldap/SearchParts.h"
#include "support/Ascii.h"
#include "support/Console.h"
#include "support/Text.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"

namespace LdapHelper {

namespace {

bool same_name(std::string_view a, std::string_view b) { return torva::ascii_iequal(a, b); }

constexpr std::string_view kRangePrefix = "range=";

bool is_range_option(std::string_view option)
{
    return option.size() >= kRangePrefix.size() && same_name(option.substr(0, kRangePrefix.size()), kRangePrefix);
}

// Accepts decimal digits only: the whole text must be consumed, so "12a" fails, as does a number
// too large for 32 bits.
bool parse_index(std::string_view text, uint32_t& value)
{
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The number as text, for the explanations.
std::u16string number(uint64_t n)
{
    return torva::from_utf8(std::to_string(n));
}

std::u16string bounds(const value_range& range)
{
    return number(range.low) + u"-" + (range.last ? u"*" : number(range.high));
}

// How often an attribute is read again from its first value because the
// object changed between two of its ranges, before the read gives up.
constexpr int kRangeRestarts = 4;

// Whether a value occurs twice: an attribute holds each value once, so a
// value met again came from a range that moved under the reader.
bool has_twice(const std::vector<std::string>& values)
{
    std::vector<std::string_view> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// One attribute from the first entry of a base read, in whatever range it
// came (or unranged), and the object's uSNChanged.
class range_reader : public client::entry_reader {
public:
    range_reader(const std::string& name, range_answer& answer) : m_name(name), m_answer(answer) {}

    void entry(std::string_view) override { ++m_entries; }

    void attribute(std::string_view description, berval** values) override
    {
        if (m_entries != 1) return;
        std::optional<value_range> r = parse_range(description);
        if (!m_answer.found && (r ? same_name(r->name, m_name) : same_name(description, m_name))) {
            m_answer.found = true;
            m_answer.range = std::move(r);
            client::append_values(values, m_answer.values);
        } else if (!m_answer.stamp && !r && names_change_stamp(description)) {
            std::vector<std::string> stamp;
            client::append_values(values, stamp);
            if (!stamp.empty()) m_answer.stamp = std::move(stamp.front());
        }
    }

private:
    const std::string& m_name;
    range_answer& m_answer;
    int m_entries = 0;
};

} // namespace

std::optional<value_range> parse_range(std::string_view description)
{
    value_range range;
    bool found = false;
    size_t start = 0;
    // The first part is the attribute name and is never taken for an option. Other options stay in
    // the name: "member;binary;range=0-4" gives "member;binary" with low 0 and high 4. Using <=
    // lets an empty part after a final ';' be seen too.
    while (start <= description.size()) {
        size_t end = description.find(';', start);
        if (end == std::string_view::npos) end = description.size();
        const std::string_view part = description.substr(start, end - start);
        if (start > 0 && is_range_option(part)) {
            // A second range option makes the description ambiguous, so it counts as malformed.
            if (found) return std::nullopt;
            found = true;
            const std::string_view bounds = part.substr(kRangePrefix.size());
            const size_t dash = bounds.find('-');
            if (dash == std::string_view::npos || !parse_index(bounds.substr(0, dash), range.low)) return std::nullopt;
            const std::string_view high = bounds.substr(dash + 1);
            if (high == "*") {
                range.last = true;
            } else if (!parse_index(high, range.high) || range.high < range.low) {
                return std::nullopt;
            }
        } else {
            if (start > 0) range.name += ';';
            range.name += part;
        }
        start = end + 1;
    }
    if (!found || range.name.empty()) return std::nullopt;
    return range;
}

std::string range_request(const std::string& name, uint32_t low)
{
    return name + ";range=" + std::to_string(low) + "-*";
}

bool names_change_stamp(std::string_view description)
{
    return same_name(description, kChangeStamp);
}

void LdapSession::complete_ranges(std::vector<ranged_attribute>& ranged)
{
    std::vector<std::span<const uint8_t>> spans;
    for (ranged_attribute& r : ranged) {
        complete_range(r.dn, r.range, r.values, std::move(r.stamp));
        spans.clear();
        for (auto& v : r.values) spans.emplace_back(reinterpret_cast<const uint8_t*>(v.data()), v.size());
        if (!spans.empty()) r.object->adopt_read_value(torva::from_utf8(r.range.name), attr_value(spans));
        r.values = {};
    }
}

range_answer LdapSession::read_range(const std::string& dn, const std::string& name, uint32_t low)
{
    const std::u16string wide_dn = torva::from_utf8(dn);
    const std::u16string wide_name = torva::from_utf8(name);
    std::string wanted = range_request(name, low);
    std::string stamp_name(kChangeStamp);
    trace(u"Ranged values: %s of %s from %d", wide_name, wide_dn, low);
    char* attributes[] = {wanted.data(), stamp_name.data(), nullptr};
    const request_control sd_flags = sd_flags_for({wide_name});
    const request_control domain_scope = make_domain_scope_control();
    const control_list controls{&domain_scope, &sd_flags};
    message_ptr result;
    const int rc = client::search_sync(m_handle, dn, LDAP_SCOPE_BASE, "(objectClass=*)", attributes, controls,
                                       m_search_timeout, result);
    if (rc != LDAP_SUCCESS) {
        trace_error(u"ldap_search_ext_s(%S): %0.8X %s", wanted, rc, ldap_error_text(rc));
        explain(u"reading the values of " + wide_name + u" of " + wide_dn + u" from " + number(low) +
                u" on failed: " + ldap_error_text(rc));
        LDAP_RAISE(rc, get_error_text(rc));
    }
    range_answer answer;
    range_reader reader(name, answer);
    client::read_entries(m_handle, result.get(), reader);
    return answer;
}

void LdapSession::complete_range(const std::string& dn, const value_range& first, std::vector<std::string>& values,
                                 std::optional<std::string> stamp)
{
    const std::u16string wide_dn = torva::from_utf8(dn);
    const std::u16string wide_name = torva::from_utf8(first.name);
    const std::u16string what = u"the values of " + wide_name + u" of " + wide_dn;
    auto incomplete = [&](const std::u16string& why) {
        explain(what + u" " + why);
        LDAP_RAISE(LAYER_RANGES_INCOMPLETE, get_error_text(LAYER_RANGES_INCOMPLETE));
    };
    // Each range must hold exactly the values its bounds name, from where
    // the one before ended: otherwise values are missing.
    auto check = [&](const value_range& range, size_t count, uint32_t expected) {
        if (range.low != expected)
            incomplete(u"came in ranges that do not continue: " + bounds(range) + u" where " + number(expected) +
                       u" was due");
        if (!range.last && count != size_t(range.high) - range.low + 1)
            incomplete(u"came in ranges that do not match their values: " + bounds(range) + u" holds " +
                       number(count) + u" values");
    };
    auto unstamped = [&] {
        incomplete(u"came in ranges without the object's " + torva::from_utf8(std::string(kChangeStamp)) +
                   u", so a change between two ranges could not be noticed");
    };
    check(first, values.size(), 0);

    int restarts = 0;
    std::u16string change;  // why the attribute is read again; empty for the first read
    value_range range = first;
    // Without the stamp of the read that brought the first values, a change
    // before the next read would go unnoticed: start from the first value.
    bool from_start = !stamp;
    if (from_start) trace(u"Ranged values: %s came without %S; reading from 0", what, std::string(kChangeStamp));
    while (true) {
        if (from_start) {
            if (!change.empty()) {
                if (restarts == kRangeRestarts)
                    incomplete(u"kept changing while they were read in ranges (" + number(restarts + 1) +
                               u" times; the last time " + change + u"); read them again when the object is "
                               u"no longer being changed");
                ++restarts;
                bcp::ConsoleExplain(what + u" changed while they were read in ranges (" + change +
                                    u"); reading them again from the first value");
                trace(u"Ranged values: %s changed (%s); reading again from 0, time %d", what, change, restarts);
            }
            range_answer again = read_range(dn, first.name, 0);
            if (!again.stamp) unstamped();
            stamp = std::move(again.stamp);
            values = std::move(again.values);
            from_start = false;
            change.clear();
            // Fewer values than a range holds come unranged (or as one
            // range ending in "*"); none at all leave the attribute out.
            if (!again.found || !again.range) break;
            check(*again.range, values.size(), 0);
            range = *again.range;
        }
        if (range.last) {
            if (!has_twice(values)) break;
            change = u"a value came twice";
            from_start = true;
            continue;
        }
        const uint32_t next = range.high + 1;
        range_answer answer = read_range(dn, first.name, next);
        if (!answer.stamp) unstamped();
        if (*answer.stamp != *stamp) {
            change = torva::from_utf8(std::string(kChangeStamp)) + u" " + torva::from_utf8(*stamp) + u" became " +
                     torva::from_utf8(*answer.stamp);
            from_start = true;
            continue;
        }
        if (!answer.found || !answer.range)
            incomplete(u"came in ranges that break off: no range from " + number(next) + u" on came");
        check(*answer.range, answer.values.size(), next);
        values.insert(values.end(), std::make_move_iterator(answer.values.begin()),
                      std::make_move_iterator(answer.values.end()));
        range = *answer.range;
    }
}


} // namespace LdapHelper
