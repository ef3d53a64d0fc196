#pragma once
// The attributes without a namespace that the sanitiser copies from a document
// to the renderer: the ones the renderer reads to draw the elements that are
// kept. Everything else is left out, whatever the renderer might make of it.

#include <string_view>

namespace iw {

// True when an attribute named `name` (its local name, no namespace) may be
// written to the clean document. Case-sensitive, as XML names are.
bool svg_attribute_allowed(std::string_view name);

}  // namespace iw
