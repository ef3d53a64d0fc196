#pragma once
// The quoted form of a string inside value descriptions ("invalid type:
// string \"90\", expected f64"): between double quotes, with the escapes
// that keep the message readable and on one line.

#include <string>
#include <string_view>

namespace iw {

// `text` (well-formed UTF-8) between double quotes. A double quote,
// backslash, tab, CR, LF and NUL become \" \\ \t \r \n \0; every other
// character that is not printable or that extends the grapheme before it
// becomes \u{...} with its code point in lower-case hexadecimal; the rest is
// copied.
std::string quote_for_description(std::string_view text);

}  // namespace iw
