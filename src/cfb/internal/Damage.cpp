/*
 * Collects the failure detail of the running call in a thread-local string, which callers extend
 * outwards and Outcome copies into the Result.
 */
#include "cfb/internal/Damage.h"

#include "cfb/CompoundFile.h"
#include "cfb/internal/FileIO.h"

namespace cfb::internal {

namespace {
thread_local std::string t_detail;
}

HRESULT Damaged(HRESULT code, std::string detail)
{
    t_detail = std::move(detail);
    return code;
}

HRESULT Within(HRESULT h, std::string_view where)
{
    // Added in front, so the outermost place comes first; an empty detail stays empty.
    if (Failed(h) && !t_detail.empty()) t_detail.insert(0, std::string(where) + ": ");
    return h;
}

void ClearDetail()
{
    t_detail.clear();
    LastFailure() = FileFailure();
}

Result Outcome(HRESULT h)
{
    if (Succeeded(h)) return h;
    return Result(h, t_detail, LastFailure());
}

std::string Hex(std::uint32_t v, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "0x";
    // Highest digit first: 4 digits give shifts 12, 8, 4 and 0.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) s += hex[(v >> shift) & 0xF];
    return s;
}

} // namespace cfb::internal
