// The example requests of README.md, read from the README itself and each sent
// to a fresh worker: the reply, and whether a progress frame came before it,
// must be what the README shows. An example is a line "request: IMAGE JSON"
// (IMAGE a file of the source tree, or "-" for no image bytes) followed by a
// line "reply: REPLY", where REPLY is the reply JSON, after "progress, then "
// when a progress frame comes first: the reply line iw-client prints.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "worker_harness.h"

namespace {

struct Example {
  int line = 0;  // of the request, 1-based
  std::string image;
  std::string json;
  bool progress = false;
  std::string reply;
};

constexpr std::string_view kRequest = "request: ";
constexpr std::string_view kReply = "reply: ";
constexpr std::string_view kProgress = "progress, then ";

std::string_view trim_leading_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Every example of the README; a request line without its reply line, or a
// reply line without a request before it, is a fault of the README.
std::vector<Example> readme_examples() {
  std::ifstream in(IW_SOURCE_DIR "/README.md");
  EXPECT_TRUE(in) << "cannot read README.md";
  std::vector<Example> examples;
  bool waiting_for_reply = false;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    const std::string_view s = text;
    if (waiting_for_reply) {
      waiting_for_reply = false;
      if (s.starts_with(kReply)) {
        std::string_view reply = trim_leading_blanks(s.substr(kReply.size()));
        Example& e = examples.back();
        e.progress = reply.starts_with(kProgress);
        if (e.progress) reply.remove_prefix(kProgress.size());
        e.reply = reply;
        continue;
      }
      ADD_FAILURE() << "README.md line " << line << ": the request on the line before has no reply line";
      examples.pop_back();
    }
    if (s.starts_with(kReply)) {
      ADD_FAILURE() << "README.md line " << line << ": a reply line without a request line before it";
    } else if (s.starts_with(kRequest)) {
      const std::string_view rest = s.substr(kRequest.size());
      const size_t blank = rest.find(' ');
      if (blank == std::string_view::npos) {
        ADD_FAILURE() << "README.md line " << line << ": a request line needs an image and a JSON text";
        continue;
      }
      examples.push_back({line, std::string(rest.substr(0, blank)), std::string(rest.substr(blank + 1)), false, {}});
      waiting_for_reply = true;
    }
  }
  if (waiting_for_reply) {
    ADD_FAILURE() << "README.md: the last request has no reply line";
    examples.pop_back();
  }
  return examples;
}

TEST(ReadmeExamples, EveryExampleGetsTheReplyTheReadmeShows) {
  const std::vector<Example> examples = readme_examples();
  // The README shows examples of both request kinds, of resizing and of the
  // error codes; far fewer means the examples were not found.
  EXPECT_GE(examples.size(), 25u);
  for (const Example& e : examples) {
    SCOPED_TRACE("README.md line " + std::to_string(e.line) + ": " + e.image + " " + e.json);
    iwc::Bytes image;
    if (e.image != "-") {
      auto bytes = iwc::read_file(std::string(IW_SOURCE_DIR) + "/" + e.image);
      ASSERT_TRUE(bytes) << "missing image " << e.image;
      image = std::move(*bytes);
    }
    auto w = iwtest::start_worker();
    bool progress = false;
    const iwc::Frame reply = iwtest::round_trip(*w, image, e.json, &progress);
    EXPECT_EQ(reply.json, e.reply);
    EXPECT_EQ(progress, e.progress);
    EXPECT_EQ(reply.payload.empty(), reply.json.find(R"("type":"transform")") == std::string::npos);
    // No example ends or troubles the worker.
    w->close_stdin();
    EXPECT_EQ(w->wait(), 0);
    EXPECT_EQ(w->stderr_text(), "");
  }
}

}  // namespace
