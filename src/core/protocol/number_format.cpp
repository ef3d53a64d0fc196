#include "core/protocol/number_format.h"

#include <charconv>
#include <cmath>

namespace iw {

namespace {

// The shortest round-trip digits of |x| (no leading or trailing zeros, "0" for
// zero) and the decimal exponent of the first digit: |x| = d.ddd x 10^exponent.
struct ShortestDigits {
  char digits[24];
  int count = 0;
  int exponent = 0;
};

ShortestDigits shortest_digits(double x) {
  // std::to_chars without a precision gives the shortest representation that
  // reads back exactly; scientific form makes the exponent explicit.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  ShortestDigits d;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  // p is at 'e', then a sign and at least two digits.
  ++p;
  const bool negative = *p == '-';
  ++p;
  int e = 0;
  for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
  d.exponent = negative ? -e : e;
  return d;
}

bool non_finite(double x, std::string& out) {
  if (std::isnan(x)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out = x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Digits laid out without exponent; `min_fraction` digits after the point at
// least (0 or 1).
void append_plain(std::string& out, const ShortestDigits& d, int min_fraction) {
  const int e = d.exponent;
  if (e < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-e - 1), '0');
    out.append(d.digits, static_cast<size_t>(d.count));
    return;
  }
  const int int_digits = e + 1;
  if (int_digits >= d.count) {
    out.append(d.digits, static_cast<size_t>(d.count));
    out.append(static_cast<size_t>(int_digits - d.count), '0');
    if (min_fraction > 0) out += ".0";
    return;
  }
  out.append(d.digits, static_cast<size_t>(int_digits));
  out += '.';
  out.append(d.digits + int_digits, static_cast<size_t>(d.count - int_digits));
}

}  // namespace

std::string format_plain_decimal(double x) {
  std::string out;
  if (non_finite(x, out)) return out;
  if (std::signbit(x)) out += '-';
  append_plain(out, shortest_digits(x), 0);
  return out;
}

std::string format_float_short(double x) {
  std::string out;
  if (non_finite(x, out)) return out;
  if (std::signbit(x)) out += '-';
  const ShortestDigits d = shortest_digits(x);
  if (d.exponent >= -5 && d.exponent <= 15) {
    append_plain(out, d, 1);
    return out;
  }
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  out += d.exponent < 0 ? "e-" : "e+";
  out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  return out;
}

}  // namespace iw
