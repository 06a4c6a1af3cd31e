// Ranged values: reading the attribute descriptions of a ranged answer, and
// completing an attribute by reading its further ranges by DN.

#include "ldap/Range.h"

#include <charconv>
#include <memory>

#include "ldap/Client.h"
#include "ldap/Controls.h"
#include "ldap/Errors.h"
#include "ldap/LdapObject.h"
#include "ldap/LdapSession.h"
#include "ldap/SearchParts.h"
#include "support/Ascii.h"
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

bool parse_index(std::string_view text, uint32_t& value)
{
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The next range of one attribute from the first entry of a base read: the
// first attribute whose description is a range of that name.
class range_reader : public client::entry_reader {
public:
    range_reader(const std::string& name, std::vector<std::string>& values)
        : before(values.size()), m_name(name), m_values(values)
    {
    }

    void entry(std::string_view) override { ++m_entries; }

    void attribute(std::string_view description, berval** values) override
    {
        if (m_entries != 1 || answer) return;
        std::optional<value_range> r = parse_range(description);
        if (r && same_name(r->name, m_name)) {
            answer = std::move(r);
            client::append_values(values, m_values);
        }
    }

    std::optional<value_range> answer;
    const size_t before;

private:
    const std::string& m_name;
    std::vector<std::string>& m_values;
    int m_entries = 0;
};

} // namespace

std::optional<value_range> parse_range(std::string_view description)
{
    value_range range;
    bool found = false;
    size_t start = 0;
    while (start <= description.size()) {
        size_t end = description.find(';', start);
        if (end == std::string_view::npos) end = description.size();
        const std::string_view part = description.substr(start, end - start);
        if (start > 0 && is_range_option(part)) {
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

void LdapSession::complete_ranges(std::vector<ranged_attribute>& ranged)
{
    std::vector<std::span<const uint8_t>> spans;
    for (ranged_attribute& r : ranged) {
        complete_range(r.dn, r.range, r.values);
        spans.clear();
        for (auto& v : r.values) spans.emplace_back(reinterpret_cast<const uint8_t*>(v.data()), v.size());
        if (!spans.empty()) r.object->adopt_read_value(torva::from_utf8(r.range.name), attr_value(spans));
        r.values = {};
    }
}

void LdapSession::complete_range(const std::string& dn, const value_range& first, std::vector<std::string>& values)
{
    const std::u16string wide_dn = torva::from_utf8(dn);
    const std::u16string wide_name = torva::from_utf8(first.name);
    // The values read so far must be the first ones, and each range must
    // hold exactly the values its bounds name: otherwise values are missing.
    auto broken = [&](const std::u16string& what) {
        const std::u16string text = u"the values of " + wide_name + u" of " + wide_dn + u" came in ranges that " + what;
        explain(text);
        LDAP_RAISE(LDAP_PROTOCOL_ERROR, get_error_text(LDAP_PROTOCOL_ERROR));
    };
    auto check = [&](const value_range& range, size_t count, uint32_t expected) {
        if (range.low != expected)
            broken(u"do not continue: " + torva::from_utf8(std::to_string(range.low)) + u"-" +
                   (range.last ? u"*" : torva::from_utf8(std::to_string(range.high))) + u" where " +
                   torva::from_utf8(std::to_string(expected)) + u" was due");
        if (!range.last && count != size_t(range.high) - range.low + 1)
            broken(u"do not match their values: " + torva::from_utf8(std::to_string(range.low)) + u"-" +
                   torva::from_utf8(std::to_string(range.high)) + u" holds " +
                   torva::from_utf8(std::to_string(count)) + u" values");
    };
    check(first, values.size(), 0);

    value_range range = first;
    const request_control sd_flags = sd_flags_for({torva::from_utf8(first.name)});
    const request_control domain_scope = make_domain_scope_control();
    const control_list controls{&domain_scope, &sd_flags};
    while (!range.last) {
        const uint32_t next = range.high + 1;
        std::string wanted = range_request(first.name, next);
        trace(u"Ranged values: %s of %s from %d", wide_name, wide_dn, next);
        char* attributes[] = {wanted.data(), nullptr};
        message_ptr result;
        int rc = client::search_sync(m_handle, dn, LDAP_SCOPE_BASE, "(objectClass=*)", attributes, controls,
                                     m_search_timeout, result);
        if (rc != LDAP_SUCCESS) {
            trace_error(u"ldap_search_ext_s(%S): %0.8X %s", wanted, rc, ldap_error_text(rc));
            explain(u"reading the values of " + wide_name + u" of " + wide_dn + u" from " +
                    torva::from_utf8(std::to_string(next)) + u" on failed: " + ldap_error_text(rc));
            LDAP_RAISE(rc, get_error_text(rc));
        }

        // The entry's attribute of this name in whatever range it came.
        range_reader reader(first.name, values);
        client::read_entries(m_handle, result.get(), reader);
        const std::optional<value_range>& answer = reader.answer;
        const size_t before = reader.before;
        if (!answer) broken(u"break off: no range from " + torva::from_utf8(std::to_string(next)) + u" on came");
        check(*answer, values.size() - before, next);
        range = *answer;
    }
}

} // namespace LdapHelper
