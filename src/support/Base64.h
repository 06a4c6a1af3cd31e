#pragma once
// Standard base64 (RFC 4648, with padding).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torva::base64 {

std::string Encode(const uint8_t* data, size_t count);
// The same characters appended to UTF-16 text.
void EncodeTo(std::u16string& out, const uint8_t* data, size_t count);
// White space and line breaks anywhere are passed over; text that is not
// base64 (bad characters, bad length or padding) throws CArgumentException.
std::vector<uint8_t> Decode(const std::string& text);

} // namespace torva::base64
