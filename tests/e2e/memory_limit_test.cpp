// The request's limitAllocatorMemoryBytes as the counting allocator's limit:
// installed once the options are resolved, it ends the process with status 90
// at the first counted allocation that passes it, the reader thread's body
// allocations included.

#include <gtest/gtest.h>

#include <string>

#include "worker_harness.h"

namespace {

using iwtest::start_worker;

// Without the malloc shims (sanitizer builds) nothing is counted.
#define REQUIRE_COUNTING_SHIMS() \
  if (!IW_COUNTING_SHIMS) GTEST_SKIP() << "allocations are not counted in this build"

TEST(MemoryLimit, OneByteEndsTheProcessAtTheFirstCountedAllocation) {
  REQUIRE_COUNTING_SHIMS();
  for (const char* json : {R"({"metadata":{"limitAllocatorMemoryBytes":1}})",
                           R"({"transform":{"limits":{"limitAllocatorMemoryBytes":1},"format":"png"}})"}) {
    SCOPED_TRACE(json);
    // The same request with the limit lifted is answered: the limit alone ends it.
    {
      auto w = start_worker();
      std::string unlimited = json;
      unlimited.replace(unlimited.find(":1}"), 3, ":0}");
      const iwc::Frame reply = iwtest::round_trip(*w, {'x'}, unlimited);
      EXPECT_FALSE(reply.json.empty());
    }
    auto w = start_worker();
    ASSERT_TRUE(w->send({'x'}, json));
    EXPECT_EQ(w->wait(), 90);
    EXPECT_TRUE(w->read_rest().empty());
    EXPECT_EQ(w->stderr_text(), "");
  }
}

// While request N holds its limit, the reader thread may already read request
// N+1, and that body counts against N's limit. N's JSON carries 16 MiB of
// whitespace so that parsing it keeps the main thread busy for far longer than
// the reader takes to read N+1's length and allocate its body. Whichever comes
// first, N+1's body is then live while N's limit is installed: either the
// allocation itself or N's next counted allocation passes the limit.
TEST(MemoryLimit, BodyReadAheadCountsAgainstTheRequestInWork) {
  REQUIRE_COUNTING_SHIMS();
  constexpr uint64_t kLimit = 32u << 20;
  const std::string json = R"({"metadata":{"limitAllocatorMemoryBytes":)" + std::to_string(kLimit) + "}}" +
                           std::string(16u << 20, ' ');
  // Alone, request N fits its limit and is answered.
  {
    auto w = start_worker();
    const iwc::Frame reply = iwtest::round_trip(*w, {}, json);
    EXPECT_FALSE(reply.json.empty());
  }
  auto w = start_worker();
  iwc::Bytes frames = iwc::make_request_frame(iwc::make_request_body({}, json));
  const uint64_t next_length = kLimit;  // announced only: the body is never sent
  for (int i = 0; i < 8; ++i) frames.push_back(static_cast<uint8_t>(next_length >> (8 * i)));
  ASSERT_TRUE(w->write_raw(frames));
  EXPECT_EQ(w->wait(), 90);
  EXPECT_TRUE(w->read_rest().empty());
  EXPECT_EQ(w->stderr_text(), "");
}

// What a decoding library allocates is counted too, even where no check can
// foresee it. A wide, short AVIF (5409 x 2, found by fuzzing) fits a 2 MiB
// limit by its pixels, but the AV1 decoder pads its frame buffers to whole
// superblocks (about 2 MB here): the worker ends with status 90 before any
// reply. With room for those buffers the image decodes.
TEST(MemoryLimit, DecoderLibraryBuffersCountAgainstTheLimit) {
  REQUIRE_COUNTING_SHIMS();
  const auto avif = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/fuzz/avif-wide-short.avif");
  ASSERT_TRUE(avif);
  auto json = [](uint64_t limit) {
    return R"({"transform":{"limits":{"limitInputPixels":32768,"limitAllocatorMemoryBytes":)" +
           std::to_string(limit) + R"(},"format":"png"}})";
  };
  {
    auto w = start_worker();
    const iwc::Frame reply = iwtest::round_trip(*w, *avif, json(8u << 20));
    EXPECT_EQ(reply.json, R"({"type":"transform","meta":{"format":"png","width":5409,"height":2,"channels":3}})");
  }
  auto w = start_worker();
  ASSERT_TRUE(w->send(*avif, json(2u << 20)));
  EXPECT_EQ(w->wait(), 90);
  EXPECT_TRUE(w->read_rest().empty());
  EXPECT_EQ(w->stderr_text(), "");
}

}  // namespace
