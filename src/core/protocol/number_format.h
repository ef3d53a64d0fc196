#pragma once
// Number texts of the messages: the fewest significant digits that read back
// to the same 64-bit float, laid out in the two ways messages use.

#include <string>

namespace iw {

// Plain decimal notation, never an exponent: no decimal point for a whole
// value, a minus sign for every negative value including -0.
// 1.5 -> "1.5", 1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001", -0.0 -> "-0".
// Non-finite values give "NaN", "inf" and "-inf".
std::string format_plain_decimal(double x);

// The float notation of value descriptions: plain with at least one digit
// after the point when the decimal exponent lies from -5 to 15 ("100.0",
// "0.00001", "-0.0"), otherwise scientific with a signed exponent ("1e+16",
// "1.5e+300", "2.5e-7").
std::string format_float_short(double x);

}  // namespace iw
