/*
 * Checks the SHA-256 class against known digests, feeding it whole texts, pieces and a long run of
 * blocks, and comparing the result as lower-case hex.
 */
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Hex(const std::array<uint8_t, 32>& digest)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // The high half goes first: 0xe3 gives e, then 3.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::span<const uint8_t> Bytes(const std::string& text)
{
    // A view, not a copy: text must live until the span has been used.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The published test vectors, given whole and in pieces.
TEST(Sha256, PublishedVectorsWholeAndInPieces)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [text, expected] : vectors) {
        platform::CSha256 whole;
        whole.Update(Bytes(text));
        EXPECT_EQ(Hex(whole.Final()), expected) << text;

        platform::CSha256 pieces;
        // The 56-byte text makes eight pieces of 7; the empty one makes none, so Final follows no
        // Update at all. The temporary substring lives until Update returns.
        for (size_t i = 0; i < text.size(); i += 7) pieces.Update(Bytes(text.substr(i, 7)));
        EXPECT_EQ(Hex(pieces.Final()), expected) << text << " in pieces";
    }
}

TEST(Sha256, AMillionBytes)
{
    platform::CSha256 hash;
    const std::string block(1000, 'a');
    // 1000 bytes are 15 blocks of 64 and 40 more, so a part block must be kept between calls.
    for (int i = 0; i < 1000; ++i) hash.Update(Bytes(block));
    EXPECT_EQ(Hex(hash.Final()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

} // namespace
