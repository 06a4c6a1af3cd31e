#pragma once
// String helpers of the utility library.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

// Splits text at every character of delimiters; pieces between adjacent
// delimiters are kept (empty). An empty text gives no piece at all.
void divide_string(std::u16string_view text, std::vector<std::u16string>& parts, std::u16string_view delimiters);

// Decimal text to int as _wtoi reads it: leading white space, an optional
// sign, digits up to the first other character; 0 when there are none;
// clamped to the int range.
int wtoi(std::u16string_view text);
// Decimal text to an unsigned 32-bit number as wcstoul with base 10 reads
// it (a minus sign negates modulo 2^32; overflow gives 0xFFFFFFFF).
uint32_t wcstoul10(std::u16string_view text);

// Digits of a number in the given radix (2 to 36); a negative number in
// radix 10 gets a minus sign, in other radixes its 32-bit pattern is shown.
std::u16string itow(int64_t value, int radix = 10);
std::string itoa(int64_t value, int radix = 10);

} // namespace torva
