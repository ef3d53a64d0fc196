#pragma once
// Huffman coding of baseline JPEG scans: symbol statistics, optimal tables
// (T.81 Annex K.2 and K.3) and the entropy-coded segment writer.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace iw {

// Symbol frequencies of one Huffman table number: DC difference categories
// (0 to 11) and AC run/size symbols (end-of-block 0x00 and 16-zero run 0xF0
// included). 64-bit, since a 65500 x 65500 image has about 2^26 blocks.
struct SymbolCounts {
  std::array<uint64_t, 256> dc{};
  std::array<uint64_t, 256> ac{};
};

// Adds the symbols of one component's scan: `blocks` blocks of 64 zigzag
// coefficients (each in -1023..1023) with their non-zero masks, the DC
// prediction starting at 0.
void count_scan_symbols(const int16_t* coefs, const uint64_t* masks, size_t blocks, SymbolCounts& counts);

// A table as a DHT segment carries it: bits[l] codes of length l (1 to 16),
// then `count` symbol values ordered by code length.
struct HuffmanTable {
  std::array<uint8_t, 17> bits{};
  std::array<uint8_t, 256> values{};
  uint16_t count = 0;
};

// The optimal table for `freq` by T.81 Annex K.2, with one reserved code point
// so that no code consists of 1 bits only, and code lengths limited to 16 by
// Annex K.3. Symbols of frequency 0 get no code.
HuffmanTable build_huffman_table(const std::array<uint64_t, 256>& freq);

// Code and length of every symbol of a table (length 0: no code).
struct HuffmanCodes {
  std::array<uint16_t, 256> code{};
  std::array<uint8_t, 256> length{};
};
HuffmanCodes huffman_codes(const HuffmanTable& table);

// Bits a scan with these symbol counts takes, codes and extra bits, before
// byte stuffing and padding.
uint64_t coded_bits(const std::array<uint64_t, 256>& dc_freq, const std::array<uint64_t, 256>& ac_freq,
                    const HuffmanCodes& dc, const HuffmanCodes& ac);

// Appends the entropy-coded segment of one scan (the same blocks as
// count_scan_symbols saw, so every symbol has a code) at out[length], stuffing
// a 0x00 after every 0xFF and filling the last byte with 1 bits. `out.size()`
// is the writable room (grown as needed), `length` the bytes in use.
void encode_scan(const int16_t* coefs, const uint64_t* masks, size_t blocks, const HuffmanCodes& dc,
                 const HuffmanCodes& ac, Bytes& out, size_t& length);

}  // namespace iw
