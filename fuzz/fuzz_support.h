#pragma once
// What every fuzz target shares: the allocation guard, the invariant checks
// that turn a wrong answer into a fuzzer-visible crash, and the small limits
// the targets run under.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/protocol/core_error.h"
#include "core/protocol/framing.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iwfuzz {

// Reports a broken invariant with its place (where the sanitizers report) and
// aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* file, int line, std::string_view what);

#define FUZZ_CHECK(cond)                                              \
  do {                                                                \
    if (!(cond)) ::iwfuzz::fail(__FILE__, __LINE__, "check failed: " #cond); \
  } while (0)

// The allocation guard. The worker's counting allocator ends the process with
// status 90 when an allocation passes the request's memory limit; the sanitizer
// build has no such allocator, so the targets watch every allocation through the
// sanitizer's malloc hook instead, against the limit now in force
// (iw::allocation_limit, set by the request loop or by ArmedLimit). A single
// block larger than that whole limit is a finding, with a stack trace: the
// targets keep limitInputPixels so small against the memory limit that the
// buffers which legitimately meet only the counting allocator (decoded pixels
// and their conversions, at most a quarter of the limit) cannot reach it, so
// such a block is one that a check (resize's two, the encoders' memory check,
// a decoder's byte budget) should have refused with an error first. Blocks
// made inside the two encoder libraries (uncounted) are held to the same bound
// (above their fixed tables, up to 8 MiB), since the encoders' memory check
// stands in for them. Exempt are the few
// counted buffers that the limits leave to the counting allocator by design
// (listed in fuzz_support.cpp); they are recognised by symbolising the stack,
// which only happens for blocks above the limit. Installed once by every
// target's LLVMFuzzerInitialize, with the watch over the SVG drawing
// children: one that ends by a sanitizer report, SIGSEGV, SIGBUS, SIGFPE,
// SIGILL or SIGSYS (a call its filter does not allow) is a finding of the run
// that drew it.
void install_allocation_guard();

// Watches standard output and standard error for one run: output written by
// the code under test is a finding (the worker's standard output carries only
// frames, and nothing may reach standard error). Active when libFuzzer runs
// with -close_fd_mask=3, as scripts/fuzz runs it. Every target makes one at
// the start of a run.
class OutputWatch {
 public:
  OutputWatch();
  ~OutputWatch();
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;
};

// Sets iw::allocation_limit for a scope of a target that calls the stages
// directly (the request loop sets it itself).
class ArmedLimit {
 public:
  explicit ArmedLimit(uint64_t limit);
  ~ArmedLimit();
  ArmedLimit(const ArmedLimit&) = delete;
  ArmedLimit& operator=(const ArmedLimit&) = delete;
};

// The limits of a target: a memory limit and a pixel limit 1/64 of it in
// pixels, so that a decoded image of up to 16 bytes per pixel takes at most a
// quarter of the memory limit. First-frame policy, every raster format allowed.
iw::ResolvedLimits small_limits(uint64_t memory_bytes);

// Checks what every error must satisfy: its reply message is valid UTF-8 of at
// most 1000 scalar values, the error's own text is valid UTF-8, its wire code
// is the kind's, and the reply frame carries exactly that message as a JSON
// string that reads back byte for byte.
void check_error(const iw::CoreError& error);

// The reply part of check_error, for replies the request loop made.
void check_error_reply(const iw::ErrorReply& reply);

// check_error, and the kind is not Internal (which no decoder or encoder of
// well-formed code produces from any input).
void check_input_error(const iw::CoreError& error);

// The bytes of tests/fixtures/`relative`, for targets that need a real file
// (an ICC profile, say); a missing fixture is a broken setup and aborts.
iw::Bytes read_fixture(std::string_view relative);

// A reader over the fuzzer's bytes that yields zeros once they are spent, for
// the option headers of the targets.
class ByteSource {
 public:
  explicit ByteSource(std::span<const uint8_t> data) : data_(data) {}
  uint8_t u8() { return pos_ < data_.size() ? data_[pos_++] : 0; }
  uint16_t u16() {
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
  }
  bool flag() { return u8() & 1; }
  std::span<const uint8_t> rest() const {
    return pos_ < data_.size() ? data_.subspan(pos_) : std::span<const uint8_t>{};
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace iwfuzz
