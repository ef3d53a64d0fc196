// The worker's process contract: argument check, framing, exits.

#include <gtest/gtest.h>

#include "worker_harness.h"

namespace {

using iwtest::start_worker;

TEST(Spine, WrongProtocolVersionExits87Silently) {
  // Only the exact argument "0.0.5" is accepted, so a missing argument, an older version, a
  // trailing space, a longer string and an empty string all exit 87 before writing any reply.
  const std::vector<std::vector<std::string>> cases = {{}, {"0.0.4"}, {"0.0.5 "}, {"0.0.50"}, {""}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : "'" + args[0] + "'");
    auto w = start_worker(args);
    // Input is closed first, so a worker that wrongly accepted the version ends instead of
    // blocking the wait.
    w->close_stdin();
    EXPECT_EQ(w->wait(), 87);
    EXPECT_TRUE(w->read_rest().empty());
  }
}

TEST(Spine, FurtherArgumentsAreIgnored) {
  auto w = start_worker({"0.0.5", "extra", "--x"});
  // An empty body still gets the truncated reply, which shows that the extra arguments did not
  // stop the worker from serving.
  w->write_raw(iwc::make_request_frame({}));
  auto reply = w->read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->json, iwtest::error_json("ERR_INTERNAL", "Internal error: invalid request: truncated"));
}

TEST(Spine, ShortBodiesGetTheTruncatedReplyAndTheWorkerGoesOn) {
  auto w = start_worker();
  const std::vector<iwc::Bytes> bodies = {{}, {0}, {0, 0}, {0, 0, 0}, {'{', '}', 3, 0, 0, 0}};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.size());
    ASSERT_TRUE(w->write_raw(iwc::make_request_frame(body)));
    auto reply = w->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json,
              iwtest::error_json("ERR_INTERNAL", "Internal error: invalid request: truncated"));
    EXPECT_TRUE(reply->payload.empty());
  }
  // After every short body is refused, the end of input still gives a clean exit 0.
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

TEST(Spine, BrokenInputEndsWithStatus0AndNoOutput) {
  // Each of these inputs ends mid-frame, and none of them gets a reply.
  const std::vector<iwc::Bytes> inputs = {
      {},
      {5, 0, 0},                      // 3 of the 8 length bytes
      {10, 0, 0, 0, 0, 0, 0, 0, 1, 2},  // body cut short
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    auto w = start_worker();
    w->write_raw(input);
    w->close_stdin();
    EXPECT_EQ(w->wait(), 0);
    EXPECT_TRUE(w->read_rest().empty());
    EXPECT_EQ(w->stderr_text(), "");
  }
}

TEST(Spine, HugeAnnouncedLengthEndsWithoutReadingTheBody) {
  auto w = start_worker();
  // Setting the top byte of the little-endian length gives a huge announced size. Input stays
  // open, so the exit with 86 shows the worker never waits for the body.
  w->write_raw({0, 0, 0, 0, 0, 0, 0, 0x80});
  EXPECT_EQ(w->wait(), 86);
  EXPECT_TRUE(w->read_rest().empty());
}

}  // namespace
