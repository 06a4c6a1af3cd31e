#pragma once
// The request controls the layer sends, DER-encoded with the client's BER
// encoder, and the
// decoding of the response controls it reads.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace LdapHelper {

constexpr const char* OID_DOMAIN_SCOPE = "1.2.840.113556.1.4.1339";
constexpr const char* OID_SD_FLAGS = "1.2.840.113556.1.4.801";
constexpr const char* OID_DIRSYNC = "1.2.840.113556.1.4.841";
constexpr const char* OID_TREE_DELETE = "1.2.840.113556.1.4.805";
constexpr const char* OID_PAGED_RESULTS = "1.2.840.113556.1.4.319";

// DirSync asks for at most this many attribute bytes per entry.
constexpr int32_t DIRSYNC_MAX_ATTRIBUTE_COUNT = 0x100000;

// One request control owning its value bytes; empty while oid is empty.
struct request_control {
    std::string oid;
    std::vector<uint8_t> value;
    bool critical = false;

    bool empty() const { return oid.empty(); }
};

// The encoders raise 0x8007000E "Ran out of memory" when no encoder can be
// made and 0x80004005 "ber_flatten error" when flattening fails; site names
// the operation in their error traces ("set_sd", "set_cookie").
request_control make_sd_flags_control(uint32_t flags);
request_control make_dirsync_control(const std::vector<uint8_t>& cookie);
request_control make_paged_control(int32_t page_size, const std::vector<uint8_t>& cookie);
request_control make_domain_scope_control();
request_control make_tree_delete_control();

// DirSync response: more-data flag and cookie; false when it does not decode.
bool decode_dirsync_response(std::span<const uint8_t> value, int32_t& more, std::vector<uint8_t>& cookie);
// Paged-results response: the server's size estimate and the cookie.
bool decode_paged_response(std::span<const uint8_t> value, int32_t& estimate, std::vector<uint8_t>& cookie);

} // namespace LdapHelper
