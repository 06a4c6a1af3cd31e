#pragma once
// What a damaged file showed and where ("directory entry 17: child 900 out
// of range"), recorded per thread while a call of the library runs and
// handed to its caller in the call's Result (Outcome).

#include "cfb/Errors.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cfb::internal {

// Records the detail and gives code back, for `return Damaged(...)`.
HRESULT Damaged(HRESULT code, std::string detail);
// Puts where before the recorded detail of a failure (where + ": " + detail).
HRESULT Within(HRESULT h, std::string_view where);
void ClearDetail();
// The Result of a public call that ends with h: on failure with the detail
// and the file failure recorded meanwhile.
Result Outcome(HRESULT h);

// Numbers in detail texts.
inline std::string Num(std::uint64_t v) { return std::to_string(v); }
std::string Hex(std::uint32_t v, int digits = 8);

} // namespace cfb::internal
