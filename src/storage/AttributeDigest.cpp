#include "storage/AttributeDigest.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <span>
#include <vector>

namespace bcp {

namespace {

void HashLength(sha256_ctx& ctx, uint64_t length)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    sha256_update(&ctx, sizeof bytes, bytes);
}

// The values as spans into the value's data, in the order they are packed.
std::vector<std::span<const uint8_t>> Spans(const LdapHelper::attr_value& value)
{
    std::vector<std::span<const uint8_t>> out;
    const std::vector<uint8_t>& data = value.data();
    if (value.blocks() == 0) return out;
    if (!value.multi()) {
        out.emplace_back(data.data(), data.size());
        return out;
    }
    // The packed form: a 4-byte little-endian length before each value;
    // a block that promises more than the data holds ends the list.
    size_t pos = 0;
    for (uint32_t i = 0; i < value.blocks() && pos + 4 <= data.size(); ++i) {
        const uint32_t len = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                             uint32_t(data[pos + 3]) << 24;
        pos += 4;
        if (len > data.size() - pos) break;
        out.emplace_back(data.data() + pos, len);
        pos += len;
    }
    return out;
}

} // namespace

TAttributeDigest DigestOf(const LdapHelper::attr_value& value)
{
    std::vector<std::span<const uint8_t>> values = Spans(value);
    // A canonical order makes equal multisets hash alike.
    std::sort(values.begin(), values.end(), [](std::span<const uint8_t> a, std::span<const uint8_t> b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    });
    sha256_ctx ctx;
    sha256_init(&ctx);
    // Counts and lengths keep the boundaries: {"ab"} and {"a", "b"} differ.
    HashLength(ctx, values.size());
    for (const auto& v : values) {
        HashLength(ctx, v.size());
        sha256_update(&ctx, v.size(), v.data());
    }
    TAttributeDigest digest{};
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}

} // namespace bcp
