// SVG documents that reached past the sanitiser, and the renderer child's
// confinement, through the real worker: attributes the renderer would read as
// links or namespaces, numbers with comments in them, ids on elements the
// renderer is not given, a child that ends when its worker is killed, and one
// that blocks.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_images.h"
#include "worker_harness.h"

namespace {

using iwtest::decode_png;
using iwtest::error_json;
using iwtest::fixture;
using iwtest::Image;
using iwtest::round_trip;
using iwtest::Session;
using iwtest::transform_reply;

const std::string kPng = R"("format":"png","limits":{"allowedInputFormats":["svg"]})";

// How many pixels of `image` (RGBA) differ from `rgba`.
size_t pixels_other_than(const Image& image, uint32_t rgba) {
  size_t other = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      other += (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]) != rgba;
    }
  }
  return other;
}

// `path` on image and feImage is an href to librsvg: a BMP image over the
// whole picture, and a nested document with a white background and a word.
// Neither may be drawn, so every pixel stays transparent.
TEST(SvgConfinementE2e, PathAttributeDrawsNothing) {
  struct Case {
    const char* file;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"svg-image-path-bmp.svg", 100, 100},
      {"svg-image-path-nested-text.svg", 200, 100},
  };
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto reply = s.transform(fixture(std::string("reported/") + c.file), kPng);
    ASSERT_EQ(reply.json, transform_reply("png", c.width, c.height, 4));
    const Image image = decode_png(reply.payload);
    ASSERT_EQ(image.channels, 4);
    EXPECT_EQ(pixels_other_than(image, 0), 0u);
  }
}

// `p:xmlns` with `xmlns:p=""` is a plain attribute named xmlns; written out it
// would move the group into another namespace and hide its red square.
TEST(SvgConfinementE2e, XmlnsAttributeMovesNothing) {
  Session s;
  const auto reply = s.transform(fixture("reported/svg-xmlns-attribute.svg"), kPng);
  ASSERT_EQ(reply.json, transform_reply("png", 20, 20, 4));
  const Image image = decode_png(reply.payload);
  ASSERT_EQ(image.channels, 4);
  EXPECT_EQ(pixels_other_than(image, 0xFF0000FFu), 0u);
}

// `numOctaves="100000/**/"` arrives capped: the drawing ends well inside the
// processor-time bound that the uncapped count runs into.
TEST(SvgConfinementE2e, CommentedOctaveCountIsCapped) {
  Session s;
  const auto reply = s.transform(fixture("reported/svg-turbulence-octaves-comment.svg"), kPng);
  EXPECT_EQ(reply.json, transform_reply("png", 400, 400, 4));
}

// Seven `title` elements (which the renderer is not given) carry the ids of
// the groups that the uses name, ahead of the groups themselves: counted
// through the titles, each use stood for one element, while the renderer
// expands the groups to 10^7. The count follows the renderer's ids, so the
// document meets the element cap, in a metadata request as in a transform.
TEST(SvgConfinementE2e, IdsOnElementsLeftOutDoNotHideUses) {
  const std::string refused =
      error_json("ERR_DECODE_FAILED", "Failed to decode image: invalid SVG: the maximum number of SVG elements has been reached");
  auto w = iwtest::start_worker();
  const auto document = fixture("reported/svg-use-id-behind-dropped-element.svg");
  EXPECT_EQ(round_trip(*w, document, R"({"metadata":{"allowedInputFormats":["svg"]}})").json, refused);
  EXPECT_EQ(round_trip(*w, document, R"({"transform":{)" + kPng + "}}").json, refused);
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
}

// The text of /proc/<pid>/stat, empty once the process is gone. Plain reads:
// a process that ends while it is read fails the read with ESRCH, which a
// stream would throw on.
std::string proc_stat(const std::string& pid) {
  std::string text;
  const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The pids whose parent is `parent`, from /proc/<pid>/stat (the kernel's
// per-thread children lists are not built everywhere).
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string text = proc_stat(e->d_name);
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state;
    long ppid;
    if (rest >> state >> ppid && ppid == parent) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

// A process that has ended: gone, or a zombie its new parent has not reaped.
bool ended(pid_t pid) {
  const std::string text = proc_stat(std::to_string(pid));
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

constexpr std::chrono::milliseconds kPollInterval{5};

// The renderer child of the slow morphology document, once it shows.
pid_t renderer_child(pid_t worker) {
  std::vector<pid_t> children;
  const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (children.empty() && std::chrono::steady_clock::now() < wait_until) {
    std::this_thread::sleep_for(kPollInterval);
    children = children_of(worker);
  }
  return children.size() == 1 ? children[0] : 0;
}

// The slow morphology document keeps the renderer child busy for its full
// ten seconds of processor time. Killing the worker during that drawing ends
// the child as well, at once rather than at its own bound.
TEST(SvgConfinementE2e, RendererChildEndsWithAKilledWorker) {
  auto w = iwtest::start_worker();
  ASSERT_TRUE(w->send(fixture("reported/svg-slow-morphology.svg"), R"({"transform":{)" + kPng + "}}"));
  const pid_t child = renderer_child(w->pid());
  ASSERT_NE(child, 0) << "no renderer child appeared";
  ASSERT_FALSE(ended(child));

  ASSERT_EQ(kill(w->pid(), SIGKILL), 0);
  EXPECT_EQ(w->wait(), 128 + SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  bool gone = ended(child);
  while (!gone && std::chrono::steady_clock::now() - killed < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(kPollInterval);
    gone = ended(child);
  }
  EXPECT_TRUE(gone) << "the renderer child " << child << " outlived its worker by a second";
  if (!gone) kill(child, SIGKILL);
}

// A child that waits without using the processor (here: stopped, as a child
// blocked on a futex or asleep would wait) never reaches its processor-time
// bound. The worker ends it at the wall-clock bound, the request fails with
// that bound's text, and the next request is served.
TEST(SvgConfinementE2e, BlockedRendererChildEndsAtTheWallClockBound) {
  auto w = iwtest::start_worker();
  ASSERT_TRUE(w->send(fixture("reported/svg-slow-morphology.svg"), R"({"transform":{)" + kPng + "}}"));
  const pid_t child = renderer_child(w->pid());
  ASSERT_NE(child, 0) << "no renderer child appeared";
  ASSERT_EQ(kill(child, SIGSTOP), 0);

  const auto reply = w->read_reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->json, error_json("ERR_LIMIT_EXCEEDED",
                                    "Limit exceeded: SVG rendering exceeds the limit of 30 seconds of wall-clock time"));
  EXPECT_TRUE(ended(child));
  EXPECT_TRUE(children_of(w->pid()).empty());

  EXPECT_EQ(round_trip(*w, fixture("svg/icon.svg"), R"({"transform":{)" + kPng + "}}").json,
            transform_reply("png", 48, 48, 4));
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

}  // namespace
