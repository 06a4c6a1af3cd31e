/*
 * Computes SHA-256 with the Windows CNG library. Every CSha256 makes its own hash object from one
 * shared provider, is fed by any number of Update calls and gives its digest through Final. Final
 * finishes the hash object, so it comes last and once.
 */
#include "platform/Sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace platform {

namespace {

// The provider is opened once and kept for the process.
BCRYPT_ALG_HANDLE Provider()
{
    // Initialisation of a local static is thread-safe, and one that throws is tried again at the
    // next call.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            throw std::runtime_error("BCryptOpenAlgorithmProvider(SHA256) failed");
        return h;
    }();
    return provider;
}

} // namespace

struct CSha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

CSha256::CSha256() : m_state(std::make_unique<State>())
{
    if (BCryptCreateHash(Provider(), &m_state->hash, nullptr, 0, nullptr, 0, 0) < 0)
        throw std::runtime_error("BCryptCreateHash failed");
}

CSha256::~CSha256()
{
    if (m_state->hash) BCryptDestroyHash(m_state->hash);
}

void CSha256::Update(std::span<const uint8_t> bytes)
{
    // BCryptHashData takes at most 4 GB a call.
    while (!bytes.empty()) {
        // Pieces of 1 GB fit the ULONG length: 2.5 GB goes in as 1, 1 and 0.5.
        const size_t n = bytes.size() > 0x40000000 ? 0x40000000 : bytes.size();
        BCryptHashData(m_state->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n), 0);
        bytes = bytes.subspan(n);
    }
}

std::array<uint8_t, 32> CSha256::Final()
{
    std::array<uint8_t, 32> digest{};
    BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

} // namespace platform
