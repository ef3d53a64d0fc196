/*
 * Turns AvifErrors into text. AV1 decoder codes become a fixed description placed after the
 * decoder name, container errors use their own static text, and the other kinds return the text
 * they were built with.
 */
#include "avif/avif_error.h"

namespace iw {

const char* av1_code_description(uint8_t code) {
  switch (code) {
    case 1: return "Other error";
    case 2: return "No sequence header found";
    case 11: return "Try again";
    case 12: return "Not enough memory available";
    case 22: return "Invalid argument";
    case 34: return "Out of range";
    default: return "Unsupported bitstream";
  }
}

std::string avif_error_text(const AvifError& e) {
  switch (e.kind) {
    case AvifError::Kind::Av1Decoder: {
      // For example, code 12 gives "dav1d error (Not enough memory available)"; an unlisted code
      // reads "Unsupported bitstream".
      std::string text = kAv1DecoderName;
      text += " error (";
      text += av1_code_description(e.av1_code);
      text += ')';
      return text;
    }
    case AvifError::Kind::Container: return e.container.text;
    case AvifError::Kind::Io:
    case AvifError::Kind::ColorConversion:
    case AvifError::Kind::Unsupported:
    case AvifError::Kind::Usage: return e.text;
  }
  return e.text;
}

}  // namespace iw
