#pragma once
// Hard caps of the SVG input path. They are ours, not the request's: each one
// bounds work or memory that a small hostile document could otherwise blow up.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace iw {

// Elements and text nodes of one XML document ("nodes limit reached"), and of
// all the documents of one request together (SvgBudget). With about 100 bytes
// per node the tree of a document at the cap stays near 200 MB.
inline constexpr uint32_t kMaxXmlNodes = 2'000'000;

// Nested entity references (an entity whose text refers to another, and so on).
// Real documents use one level; deeper chains are how expansion bombs are built.
inline constexpr uint32_t kMaxEntityDepth = 10;

// Bytes produced by expanding entity references over a whole document, and
// over all the documents of one request together, with what repeated
// re-embedded images add to the clean documents (SvgBudget). Bounds the
// "billion laughs" family in text and attribute values, where no node is made
// and so the node cap does not help.
inline constexpr uint64_t kMaxEntityExpansionBytes = 16u << 20;

// Element instances the renderer draws for one document ("the maximum number
// of SVG elements has been reached"), and for all the documents of one
// request together (SvgBudget): every `use` copy, and the contents of a
// pattern, mask, clip path, marker (at each vertex) or feImage drawn again
// for every element that names it (svg_element_count), the whole once per
// tile of a canvas drawn in tiles (kMaxSurfaceSide). Bounds the renderer's
// work before it starts; references nest and multiply, so a short file can
// stand for billions of elements.
inline constexpr uint64_t kMaxSvgElements = 500'000;

// How deep SVG documents embedded as data URLs may nest inside one another.
inline constexpr int kMaxNestedSvgDepth = 4;

// feTurbulence octaves. The renderer's work grows with the count, without
// bound; each octave adds half the amplitude of the one before, so past 24 the
// additions are below single precision.
inline constexpr int kMaxTurbulenceOctaves = 24;

// Processor time one drawing may take. Past the element cap, the renderer's
// work still grows with the parameters of a single element without bound (an
// feMorphology radius of 1500 on a 4000 x 4000 canvas takes about a minute);
// real documents draw in well under a second.
inline constexpr std::chrono::milliseconds kSvgRenderCpuLimit{10'000};

// Time one drawing may take on the clock, three times its processor time: a
// drawing child that waits without using the processor (a futex, a sleep) is
// never ended by the bound above.
inline constexpr std::chrono::milliseconds kSvgRenderWallLimit{3 * kSvgRenderCpuLimit};

// Cairo image surfaces are at most this many pixels on a side; larger canvases
// are drawn in tiles of at most this size.
inline constexpr uint32_t kMaxSurfaceSide = 32767;

}  // namespace iw
