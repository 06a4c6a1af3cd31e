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

} // namespace

TAttributeDigest DigestOf(const LdapHelper::attr_value& value)
{
    std::vector<std::span<const uint8_t>> values = value.value_spans();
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
