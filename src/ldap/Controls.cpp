// Encoders of the request controls and decoders of the response controls.

#include "ldap/Controls.h"


#include <memory>

#include "ldap/Errors.h"
#include "support/ComError.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"

namespace LdapHelper {

namespace {

constexpr auto HR_OUTOFMEMORY = static_cast<uint32_t>(torva::E_OUTOFMEMORY);
constexpr auto HR_FAIL = static_cast<uint32_t>(torva::E_FAIL);

struct ber_deleter {
    // The second argument frees the element's buffer along with the element.
    void operator()(BerElement* ber) const { ber_free(ber, 1); }
};
using ber_ptr = std::unique_ptr<BerElement, ber_deleter>;

ber_ptr new_der_encoder(const char16_t* site)
{
    ber_ptr ber(ber_alloc_t(LBER_USE_DER));
    if (!ber) {
        trace_error(u"%s: Ran out of memory %0.08X", site, HR_OUTOFMEMORY);
        LDAP_RAISE(HR_OUTOFMEMORY, "Ran out of memory");
    }
    return ber;
}

// Flattens the encoded value into a control; ok is the result of encoding.
request_control finish(ber_ptr ber, bool ok, const char* oid, bool critical, const char16_t* site)
{
    berval* flat = nullptr;
    // ok is tested first, so a failed encoding is never flattened; both cases raise the same
    // error.
    if (!ok || ber_flatten(ber.get(), &flat) != 0 || !flat) {
        ber.reset();
        trace_error(u"%s: ber_flatten error %0.08X", site, HR_FAIL);
        LDAP_RAISE(HR_FAIL, "ber_flatten error");
    }
    // ber_flatten made its own copy of the bytes, so the encoder can go before they are read.
    ber.reset();
    request_control control;
    control.oid = oid;
    control.critical = critical;
    const auto* bytes = reinterpret_cast<const uint8_t*>(flat->bv_val);
    control.value.assign(bytes, bytes + flat->bv_len);
    ber_bvfree(flat);
    return control;
}

// Both encoders read the format only; one of them declares it writable.
char* ber_format(const char* text) { return const_cast<char*>(text); }

// data() of an empty vector may be null, so an empty cookie points at a static byte and is encoded
// with length 0. The const_cast is for ber_printf's argument type; the bytes are only read.
char* bytes_arg(const std::vector<uint8_t>& bytes)
{
    static char none = 0;
    return bytes.empty() ? &none : reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
}

} // namespace

request_control make_sd_flags_control(uint32_t flags)
{
    // SDFlagsRequestValue ::= SEQUENCE { Flags INTEGER }
    ber_ptr ber = new_der_encoder(u"set_sd");
    const bool ok = ber_printf(ber.get(), ber_format("{i}"), static_cast<ber_int_t>(flags)) != -1;
    return finish(std::move(ber), ok, OID_SD_FLAGS, true, u"set_sd");
}

request_control make_dirsync_control(const std::vector<uint8_t>& cookie)
{
    // DirSyncRequestValue ::= SEQUENCE {
    //     Flags            INTEGER,
    //     MaxAttributeCount INTEGER,
    //     Cookie           OCTET STRING }
    ber_ptr ber = new_der_encoder(u"set_cookie");
    const bool ok = ber_printf(ber.get(), ber_format("{iio}"), static_cast<ber_int_t>(0),
                               static_cast<ber_int_t>(DIRSYNC_MAX_ATTRIBUTE_COUNT), bytes_arg(cookie),
                               static_cast<ber_len_t>(cookie.size())) != -1;
    return finish(std::move(ber), ok, OID_DIRSYNC, true, u"set_cookie");
}

request_control make_paged_control(int32_t page_size, const std::vector<uint8_t>& cookie)
{
    // realSearchControlValue ::= SEQUENCE {
    //     size   INTEGER (0..maxInt),
    //     cookie OCTET STRING }                       (RFC 2696)
    ber_ptr ber = new_der_encoder(u"set_page");
    const bool ok = ber_printf(ber.get(), ber_format("{io}"), static_cast<ber_int_t>(page_size), bytes_arg(cookie),
                               static_cast<ber_len_t>(cookie.size())) != -1;
    return finish(std::move(ber), ok, OID_PAGED_RESULTS, false, u"set_page");
}

request_control make_domain_scope_control()
{
    // No value.
    return request_control{OID_DOMAIN_SCOPE, {}, false};
}

request_control make_tree_delete_control()
{
    // No value.
    return request_control{OID_TREE_DELETE, {}, true};
}

namespace {

// Reads SEQUENCE { INTEGER, INTEGER, OCTET STRING } (DirSync) or
// SEQUENCE { INTEGER, OCTET STRING } (paged results).
bool decode_response(std::span<const uint8_t> value, bool two_integers, int32_t& first, std::vector<uint8_t>& cookie)
{
    if (value.empty()) return false;
    berval copy{};
    copy.bv_len = static_cast<decltype(copy.bv_len)>(value.size());
    copy.bv_val = reinterpret_cast<char*>(const_cast<uint8_t*>(value.data()));
    std::unique_ptr<BerElement, ber_deleter> ber(ber_init(&copy));
    if (!ber) return false;
    ber_int_t a = 0;
    ber_int_t ignored = 0;
    berval* octets = nullptr;
    const ber_tag_t tag = two_integers ? ber_scanf(ber.get(), ber_format("{iiO}"), &a, &ignored, &octets)
                                       : ber_scanf(ber.get(), ber_format("{iO}"), &a, &octets);
    if (tag == LBER_ERROR) {
        if (octets) ber_bvfree(octets);
        return false;
    }
    first = a;
    cookie.clear();
    if (octets) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(octets->bv_val);
        if (bytes) cookie.assign(bytes, bytes + octets->bv_len);
        ber_bvfree(octets);
    }
    return true;
}

} // namespace

bool decode_dirsync_response(std::span<const uint8_t> value, int32_t& more, std::vector<uint8_t>& cookie)
{
    // DirSyncResponseValue ::= SEQUENCE {
    //     MoreResults INTEGER,
    //     unused      INTEGER,
    //     CookieServer OCTET STRING }
    return decode_response(value, true, more, cookie);
}

bool decode_paged_response(std::span<const uint8_t> value, int32_t& estimate, std::vector<uint8_t>& cookie)
{
    // realSearchControlValue ::= SEQUENCE { size INTEGER, cookie OCTET STRING }
    return decode_response(value, false, estimate, cookie);
}

} // namespace LdapHelper
