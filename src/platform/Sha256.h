#pragma once
// SHA-256 of a sequence of byte strings.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Update(std::span<const uint8_t> bytes);
    // The digest of everything given so far; the object is spent.
    std::array<uint8_t, 32> Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
