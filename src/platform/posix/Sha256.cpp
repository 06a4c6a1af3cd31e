#include "platform/Sha256.h"

#include <nettle/sha2.h>

namespace platform {

struct CSha256::State {
    sha256_ctx ctx;
};

CSha256::CSha256() : m_state(std::make_unique<State>()) { sha256_init(&m_state->ctx); }
CSha256::~CSha256() = default;

void CSha256::Update(std::span<const uint8_t> bytes) { sha256_update(&m_state->ctx, bytes.size(), bytes.data()); }

std::array<uint8_t, 32> CSha256::Final()
{
    std::array<uint8_t, 32> digest{};
    sha256_digest(&m_state->ctx, digest.size(), digest.data());
    return digest;
}

} // namespace platform
