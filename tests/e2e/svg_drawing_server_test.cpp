// The processes that draw SVG documents, through the real worker: the
// drawing server it starts and the child that server forks per drawing. What
// a drawing child holds in memory, a child that ends without drawing, that
// the processes end with the worker however it ends, a child that blocks, a
// server that dies and its replacement, and the ways a parent may start the
// worker: SIGCHLD ignored, process handles refused, standard streams closed,
// a binary with a file capability, resource limits.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_images.h"
#include "worker_harness.h"

namespace {

using iwtest::error_json;
using iwtest::fixture;
using iwtest::round_trip;
using iwtest::transform_reply;
using namespace std::chrono_literals;

const std::string kPng = R"({"transform":{"format":"png","limits":{"allowedInputFormats":["svg"]}}})";

iwc::Bytes text_bytes(std::string_view text) { return iwc::Bytes(text.begin(), text.end()); }

const std::string kSampleMetadata =
    R"({"type":"metadata","meta":{"format":"png","width":96,"height":64,"hasAlpha":false,"orientation":1,"hasProfile":false}})";

// `worker` started through launch_with with `settings` (its options before
// "--").
std::unique_ptr<iwc::WorkerProcess> launch_worker(std::vector<std::string> settings,
                                                  const std::string& worker = IW_WORKER_PATH) {
  for (const std::string& a : {std::string("--"), worker, std::string("0.0.5")}) settings.push_back(a);
  return std::make_unique<iwc::WorkerProcess>(IW_LAUNCH_WITH_PATH, settings);
}

// The text of /proc/<pid>/`file`, empty once the process is gone. Plain
// reads: a process that ends while it is read fails the read with ESRCH,
// which a stream would throw on.
std::string proc_text(pid_t pid, const char* file) {
  std::string text;
  const int fd = open(("/proc/" + std::to_string(pid) + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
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
    const std::string text = proc_text(static_cast<pid_t>(pid), "stat");
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state;
    long ppid;
    if (rest >> state >> ppid && ppid == parent && state != 'Z') found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

// A process that has ended: gone, or a zombie its parent has not reaped.
bool ended(pid_t pid) {
  const std::string text = proc_text(pid, "stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

// Whether `pid` has ended within `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The one child of `parent`, once it shows (0 when none or several do).
pid_t only_child(pid_t parent) {
  std::vector<pid_t> children;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (children.empty() && std::chrono::steady_clock::now() < until) {
    children = children_of(parent);
    if (children.empty()) std::this_thread::sleep_for(5ms);
  }
  return children.size() == 1 ? children[0] : 0;
}

// The worker's drawing server and the child it draws with, once the child
// shows.
struct Drawing {
  pid_t server = 0;
  pid_t child = 0;
};
Drawing drawing_of(pid_t worker) {
  Drawing d;
  d.server = only_child(worker);
  if (d.server != 0) d.child = only_child(d.server);
  return d;
}

// Which of `markers` the memory of `pid` (stopped, or not changing what is
// looked for) holds, in its readable regions of up to a gigabyte (larger
// ones are the sanitizers' reserved shadow); nullopt when it cannot be read,
// which for a process that is not dumpable takes root.
std::optional<std::set<std::string>> markers_in_memory(pid_t pid, const std::vector<std::string>& markers) {
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::nullopt;
  std::set<std::string> found;
  size_t longest = 0;
  for (const std::string& m : markers) longest = std::max(longest, m.size());
  std::istringstream maps(proc_text(pid, "maps"));
  bool read_any = false;
  for (std::string line; std::getline(maps, line);) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3 || perms[0] != 'r') continue;
    if (end - start > (1ull << 30)) continue;
    // Chunks that overlap by the longest marker, so that none is cut in two.
    std::string chunk;
    for (unsigned long long at = start; at < end;) {
      const size_t want = static_cast<size_t>(std::min<unsigned long long>(end - at, 4u << 20));
      const size_t kept = chunk.size() < longest ? chunk.size() : longest;
      chunk.erase(0, chunk.size() - kept);
      chunk.resize(kept + want);
      const ssize_t n = pread(mem, chunk.data() + kept, want, static_cast<off_t>(at));
      if (n <= 0) break;
      read_any = true;
      chunk.resize(kept + static_cast<size_t>(n));
      for (const std::string& m : markers) {
        if (chunk.find(m) != std::string::npos) found.insert(m);
      }
      at += static_cast<unsigned long long>(n);
    }
  }
  close(mem);
  if (!read_any) return std::nullopt;
  return found;
}

std::string random_marker(const char* what) {
  std::random_device seed;
  return std::string(what) + "-" + std::to_string(seed()) + "-" + std::to_string(seed());
}

// A 1000 x 1000 canvas (4 MB) passes the 24 MB limit of kOverMemoryRequest,
// but six full-size filter results in the drawing child do not.
const char kOverMemoryDocument[] = "svg/filter-results-past-24mb.svg";
const std::string kOverMemoryRequest =
    R"({"transform":{"limits":{"limitAllocatorMemoryBytes":24000000,"allowedInputFormats":["svg"]}}})";

// The slow morphology document keeps a drawing child busy for its full ten
// seconds of processor time, with `id` on its one rect.
std::string slow_document(const std::string& id) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'><filter id='f' x='0' y='0' "
         "width='1' height='1'><feMorphology operator='dilate' radius='1500'/></filter><rect id='" +
         id + "' width='4000' height='4000' fill='red' filter='url(#f)'/></svg>";
}

// A drawing child holds the document it draws and nothing else of any
// request: not the next request, which the worker has already read, nor a
// document drawn before; its server holds none of them at all.
TEST(SvgDrawingServerE2e, DrawingChildHoldsNoOtherRequest) {
  const std::string earlier = random_marker("earlier-document");
  const std::string drawn = random_marker("drawn-document");
  const std::string next = random_marker("next-request");
  auto w = iwtest::start_worker();
  const std::string first = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect id='" + earlier +
                            "' width='8' height='8' fill='blue'/></svg>";
  ASSERT_EQ(round_trip(*w, text_bytes(first), kPng).json, transform_reply("png", 8, 8, 4));

  // Both requests in one write: the worker's reader holds the next one while
  // the main thread starts the drawing.
  iwc::Bytes both = iwc::make_request_frame(iwc::make_request_body(text_bytes(slow_document(drawn)), kPng));
  const iwc::Bytes after = iwc::make_request_frame(iwc::make_request_body(text_bytes(next), R"({"metadata":{}})"));
  both.insert(both.end(), after.begin(), after.end());
  ASSERT_TRUE(w->write_raw(both));
  const Drawing d = drawing_of(w->pid());
  ASSERT_NE(d.child, 0) << "no drawing child appeared";
  // The next request has been read once it is in the worker's memory.
  auto in_worker = markers_in_memory(w->pid(), {next});
  for (auto until = std::chrono::steady_clock::now() + 5s;
       in_worker && in_worker->empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    in_worker = markers_in_memory(w->pid(), {next});
  }
  if (!in_worker) {
    kill(d.child, SIGKILL);
    GTEST_SKIP() << "the worker's memory cannot be read here (it takes root)";
  }
  ASSERT_EQ(in_worker->size(), 1u) << "the worker never read the next request";
  ASSERT_EQ(kill(d.child, SIGSTOP), 0);
  const auto in_child = markers_in_memory(d.child, {earlier, drawn, next});
  const auto in_server = markers_in_memory(d.server, {earlier, drawn, next});
  kill(d.child, SIGKILL);

  ASSERT_TRUE(in_child && in_server);
  EXPECT_EQ(*in_child, std::set<std::string>{drawn}) << "the drawing child holds more than its document";
  EXPECT_EQ(*in_server, std::set<std::string>{}) << "the drawing server holds a request's bytes";
  // The killed child drew nothing; the worker goes on with the next request.
  EXPECT_EQ(w->read_reply()->json,
            error_json("ERR_INTERNAL", "Internal error: the SVG renderer ended by signal 9 (SIGKILL)"));
  EXPECT_EQ(w->read_reply()->json,
            error_json("ERR_UNSUPPORTED_FORMAT",
                       "Unsupported format: input is not a JPEG, PNG, WebP, GIF, TIFF, AVIF, or SVG image"));
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
}

// librsvg runs filters such as a Gaussian blur on a thread pool, which a
// drawing child starts under its filter: the blurred square is drawn, not
// left transparent by a child that died.
TEST(SvgDrawingServerE2e, FiltersDrawOnTheChildsThreadPool) {
  auto w = iwtest::start_worker();
  const std::string blur =
      "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><filter id='f'>"
      "<feGaussianBlur stdDeviation='5'/></filter><rect width='100' height='100' fill='blue' filter='url(#f)'/></svg>";
  const auto reply = round_trip(*w, text_bytes(blur), kPng);
  ASSERT_EQ(reply.json, transform_reply("png", 100, 100, 4));
  const iwtest::Image image = iwtest::decode_png(reply.payload);
  const uint8_t* centre = image.at(50, 50);
  EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
}

// However the worker ends (its input ends, its memory limit, a kill), the
// drawing server and any drawing child end with it, and the parent sees the
// end of the worker's output at once: no other process holds it.
TEST(SvgDrawingServerE2e, DrawingProcessesEndWithTheWorker) {
  enum class End { Input, MemoryLimit, Kill };
  struct Case {
    const char* name;
    End end;
    int status;
  };
  const Case cases[] = {
      {"standard input ends during a drawing", End::Input, 0},
      {"a drawing passes the memory limit", End::MemoryLimit, 90},
      {"the worker is killed during a drawing", End::Kill, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.end == End::MemoryLimit && !IW_COUNTING_SHIMS) continue;  // counted with the counting shims only
    auto w = iwtest::start_worker();
    const pid_t server = only_child(w->pid());
    ASSERT_NE(server, 0) << "no drawing server appeared";
    pid_t child = 0;
    if (c.end == End::MemoryLimit) {
      ASSERT_TRUE(w->send(fixture(kOverMemoryDocument), kOverMemoryRequest));
    } else {
      ASSERT_TRUE(w->send(fixture("reported/svg-slow-morphology.svg"), kPng));
      child = only_child(server);
      ASSERT_NE(child, 0) << "no drawing child appeared";
      if (c.end == End::Input) w->close_stdin();
      if (c.end == End::Kill) {
        ASSERT_EQ(kill(w->pid(), SIGKILL), 0);
      }
    }
    EXPECT_EQ(w->wait(), c.status);
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_TRUE(w->read_rest().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 1s) << "the worker's output stayed open";
    EXPECT_TRUE(ends_within(server, 1s)) << "the drawing server " << server << " outlived its worker";
    if (child != 0) {
      EXPECT_TRUE(ends_within(child, 1s)) << "the drawing child " << child << " outlived its worker";
      if (!ended(child)) kill(child, SIGKILL);
    }
    if (!ended(server)) kill(server, SIGKILL);
  }
}

// A child that waits without using the processor (here: stopped, as a child
// blocked on a futex or asleep would wait) never reaches its processor-time
// bound. It is ended at the wall-clock bound, the request fails with that
// bound's text, and the next request is served by the same server.
TEST(SvgDrawingServerE2e, BlockedDrawingChildEndsAtTheWallClockBound) {
  auto w = iwtest::start_worker();
  ASSERT_TRUE(w->send(fixture("reported/svg-slow-morphology.svg"), kPng));
  const Drawing d = drawing_of(w->pid());
  ASSERT_NE(d.child, 0) << "no drawing child appeared";
  ASSERT_EQ(kill(d.child, SIGSTOP), 0);

  const auto reply = w->read_reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->json, error_json("ERR_LIMIT_EXCEEDED",
                                    "Limit exceeded: SVG rendering exceeds the limit of 30 seconds of wall-clock time"));
  EXPECT_TRUE(ended(d.child));
  EXPECT_TRUE(children_of(d.server).empty());

  EXPECT_EQ(round_trip(*w, fixture("svg/icon.svg"), kPng).json, transform_reply("png", 48, 48, 4));
  EXPECT_EQ(children_of(w->pid()), std::vector<pid_t>{d.server});
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

// A drawing child that ends any way but by exiting after it sent every
// pixel has drawn nothing that may stand for the document: the request gets
// an Internal error that says how the renderer ended (alone, before any
// progress frame), never a picture, and the worker goes on.
TEST(SvgDrawingServerE2e, RendererThatDidNotFinishGivesAnError) {
  std::string nested = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>";
  for (int i = 0; i < 2000; ++i) nested += "<g>";
  nested += "<rect width='10' height='10'/>";
  for (int i = 0; i < 2000; ++i) nested += "</g>";
  nested += "</svg>";
  struct Case {
    const char* name;
    std::vector<std::string> launch;  // launch_with's settings
    iwc::Bytes document;
    bool kill_mid_drawing;
    std::string message;  // after "Internal error: the SVG renderer "
    bool next_draws;      // whether the next SVG document draws, or fails alike
  };
  const Case cases[] = {
      {"killed from outside mid-drawing", {}, fixture("reported/svg-slow-morphology.svg"), true,
       "ended by signal 9 (SIGKILL)", true},
      {"its processor-time bound refused", {"--refuse", "setitimer"}, fixture("svg/icon.svg"), false,
       "could not confine itself", false},
      {"librsvg's abort", {}, fixture("svg/fetile-abort.svg"), false, "ended by signal 6 (SIGABRT)", true},
      // Under AddressSanitizer the runtime's report of the overflow calls
      // open, which the child's filter forbids.
      {"2,000 nested groups overflow the renderer's stack", {}, text_bytes(nested), false,
       IW_SANITIZED ? "ended by signal 31 (SIGSYS)" : "ended by signal 11 (SIGSEGV)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = launch_worker(c.launch);
    ASSERT_TRUE(w->send(c.document, kPng));
    if (c.kill_mid_drawing) {
      const Drawing d = drawing_of(w->pid());
      ASSERT_NE(d.child, 0) << "no drawing child appeared";
      ASSERT_EQ(kill(d.child, SIGKILL), 0);
    }
    bool progress = false;
    const auto reply = w->read_reply(&progress);
    ASSERT_TRUE(reply.has_value());
    const std::string failed = error_json("ERR_INTERNAL", "Internal error: the SVG renderer " + c.message);
    EXPECT_EQ(reply->json, failed);
    EXPECT_FALSE(progress);

    EXPECT_EQ(round_trip(*w, fixture("sample.png"), R"({"metadata":{}})").json, kSampleMetadata);
    EXPECT_EQ(round_trip(*w, fixture("svg/icon.svg"), kPng).json,
              c.next_draws ? transform_reply("png", 48, 48, 4) : failed);
    w->close_stdin();
    EXPECT_EQ(w->wait(), 0);
    EXPECT_EQ(w->stderr_text(), "");  // librsvg's panic text stays in the child
  }
}

// What the worker's descriptor `fd` is open on ("/dev/null", "socket:[...]"),
// empty when it is not open.
std::string descriptor_target(pid_t pid, int fd) {
  char target[4096] = {};
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), target,
                             sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// A standard stream that the parent left closed behaves as closed: closed
// standard input ends the worker at once with 0, closed standard output
// ends it with 0 at its first reply, closed standard error changes nothing.
// None of them is taken by the drawing server's channel or anything else the
// worker makes.
TEST(SvgDrawingServerE2e, ClosedStandardStreamsStayClosed) {
  for (const int fd : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
    auto w = launch_worker({"--close", std::to_string(fd)});
    if (fd == 0) {
      // Bounded, so that a worker that waits on something else fails here.
      EXPECT_TRUE(ends_within(w->pid(), 30s)) << "the worker did not end";
      if (!ended(w->pid())) kill(w->pid(), SIGKILL);
      EXPECT_EQ(w->wait(), 0);
      continue;
    }
    ASSERT_NE(only_child(w->pid()), 0) << "no drawing server appeared";
    EXPECT_EQ(descriptor_target(w->pid(), fd), "/dev/null");
    if (fd == 1) {
      ASSERT_TRUE(w->send(fixture("svg/icon.svg"), kPng));
      EXPECT_TRUE(ends_within(w->pid(), 30s)) << "the worker did not end";
      if (!ended(w->pid())) kill(w->pid(), SIGKILL);
      EXPECT_EQ(w->wait(), 0);
      EXPECT_TRUE(w->read_rest().empty());
      continue;
    }
    EXPECT_EQ(round_trip(*w, fixture("svg/icon.svg"), kPng).json, transform_reply("png", 48, 48, 4));
    EXPECT_EQ(round_trip(*w, fixture("sample.png"), R"({"metadata":{}})").json, kSampleMetadata);
    w->close_stdin();
    EXPECT_EQ(w->wait(), 0);
  }
}

// The life of the drawing servers of worker `w`: a server killed while idle
// is replaced before the next drawing, which does not notice; the
// replacement, a fresh image of the worker's binary, is named for ps and
// pgrep; a server killed during a drawing costs that request (its child ends
// with it); and a replacement and its drawing child end within a second of
// the worker's SIGKILL.
void check_replacements(iwc::WorkerProcess& w) {
  ASSERT_EQ(round_trip(w, fixture("svg/icon.svg"), kPng).json, transform_reply("png", 48, 48, 4));
  const pid_t first = only_child(w.pid());
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(ends_within(first, 1s));

  EXPECT_EQ(round_trip(w, fixture("sample.png"), R"({"metadata":{}})").json, kSampleMetadata);
  EXPECT_EQ(round_trip(w, fixture("svg/icon.svg"), kPng).json, transform_reply("png", 48, 48, 4));
  const pid_t second = only_child(w.pid());
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(proc_text(second, "comm"), "image-worker-sv\n");
  EXPECT_EQ(proc_text(second, "cmdline"),
            std::string("image-worker-svg-server") + '\0' + std::to_string(w.pid()) + '\0');
  char exe[4096] = {};
  char worker_exe[4096] = {};
  if (readlink(("/proc/" + std::to_string(second) + "/exe").c_str(), exe, sizeof exe - 1) > 0 &&
      readlink(("/proc/" + std::to_string(w.pid()) + "/exe").c_str(), worker_exe, sizeof worker_exe - 1) > 0) {
    EXPECT_STREQ(exe, worker_exe);
  }

  ASSERT_TRUE(w.send(fixture("reported/svg-slow-morphology.svg"), kPng));
  const pid_t child = only_child(second);
  ASSERT_NE(child, 0) << "no drawing child appeared";
  ASSERT_EQ(kill(second, SIGKILL), 0);
  EXPECT_EQ(w.read_reply()->json, error_json("ERR_INTERNAL", "Internal error: the SVG renderer's server has ended"));
  EXPECT_TRUE(ends_within(child, 1s)) << "the drawing child " << child << " outlived its server";

  EXPECT_EQ(round_trip(w, fixture("svg/icon.svg"), kPng).json, transform_reply("png", 48, 48, 4));
  const pid_t third = only_child(w.pid());
  ASSERT_NE(third, 0);
  ASSERT_TRUE(w.send(fixture("reported/svg-slow-morphology.svg"), kPng));
  const pid_t drawing = only_child(third);
  ASSERT_NE(drawing, 0) << "no drawing child appeared";
  ASSERT_EQ(kill(w.pid(), SIGKILL), 0);
  EXPECT_EQ(w.wait(), 128 + SIGKILL);
  EXPECT_TRUE(ends_within(third, 1s)) << "the replacement server " << third << " outlived its worker";
  EXPECT_TRUE(ends_within(drawing, 1s)) << "the drawing child " << drawing << " outlived its worker";
  for (const pid_t pid : {child, third, drawing}) {
    if (!ended(pid)) kill(pid, SIGKILL);
  }
  EXPECT_EQ(w.stderr_text(), "");
}

TEST(SvgDrawingServerE2e, ServerThatDiesIsReplaced) {
  auto w = iwtest::start_worker();
  check_replacements(*w);
}

// A copy of the worker in a folder of its own that any user may run (the
// build's folders may not let another user through), optionally with a file
// capability, as an operator may install it to let it bind low ports: an
// exec of such a binary clears the parent-death signal. Removed with the
// object.
class WorkerCopy {
 public:
  explicit WorkerCopy(bool capability) {
    char folder[] = "/tmp/iw-worker-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    path_ = folder_ + "/image-worker";
    std::error_code error;
    std::filesystem::copy_file(IW_WORKER_PATH, path_, error);
    ok_ = !error && chmod(folder_.c_str(), 0755) == 0 && chmod(path_.c_str(), 0755) == 0;
    if (ok_ && capability) {
      vfs_cap_data data{};
      data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
      data.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
      ok_ = setxattr(path_.c_str(), "security.capability", &data, sizeof data, 0) == 0;
    }
  }
  ~WorkerCopy() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
  bool ok_ = false;
};

// The same with the worker's binary carrying a file capability and run by a
// user other than root, for whom its exec is a secure one: a replacement
// server ties itself to the worker again.
TEST(SvgDrawingServerE2e, ServerOfABinaryWithAFileCapabilityIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file a capability and becoming another user take root";
  WorkerCopy copy(true);
  if (!copy.ok()) GTEST_SKIP() << "no file capability can be set under /tmp here";
  auto w = launch_worker({"--user", "65534"}, copy.path());
  check_replacements(*w);
}

// The tasks (processes and threads) that run as `uid`.
int tasks_of(uid_t uid) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* e = readdir(proc)) {
    struct stat st;
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (stat(("/proc/" + std::string(e->d_name)).c_str(), &st) == 0 && st.st_uid == uid) {
      const std::string status = proc_text(static_cast<pid_t>(std::atoi(e->d_name)), "status");
      const size_t at = status.find("Threads:");
      count += at == std::string::npos ? 1 : std::atoi(status.c_str() + at + 8);
    }
  }
  closedir(proc);
  return count;
}

// Limits set by whoever starts the worker. A process limit with room for the
// worker's two threads but not for the drawing server: the worker serves
// every request, and SVG ones fail because no server can be started. A hard
// processor-time limit below a drawing's own bound: drawings run under it.
TEST(SvgDrawingServerE2e, WorkerStartedUnderResourceLimits) {
  // A user id that no account has, so that the process limit counts the
  // worker's own tasks alone.
  constexpr uid_t kUser = 65533;
  if (geteuid() != 0) GTEST_SKIP() << "the limits bind a user other than root, which only root can become";
  // The processes of a run just before (a drawing server ends shortly
  // after its worker) may still be ending.
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       tasks_of(kUser) != 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  if (tasks_of(kUser) != 0) GTEST_SKIP() << "user " << kUser << " already runs processes here";
  WorkerCopy copy(false);
  ASSERT_TRUE(copy.ok());
  struct Case {
    const char* name;
    std::vector<std::string> limit;
    std::string icon;  // the reply to an SVG request
  };
  // The process limit first, before any process of this test runs as kUser.
  const Case cases[] = {
      {"room for the reader thread, not for the server", {"--max-processes", "2"},
       error_json("ERR_INTERNAL", "Internal error: cannot start the SVG renderer: Resource temporarily unavailable")},
      {"a hard processor-time limit of 5 s", {"--max-cpu-seconds", "5"}, transform_reply("png", 48, 48, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> settings = c.limit;
    settings.insert(settings.end(), {"--user", std::to_string(kUser)});
    auto w = launch_worker(settings, copy.path());
    EXPECT_EQ(round_trip(*w, fixture("sample.png"), R"({"metadata":{}})").json, kSampleMetadata);
    EXPECT_EQ(round_trip(*w, fixture("svg/icon.svg"), kPng).json, c.icon);
    EXPECT_EQ(round_trip(*w, fixture("sample.png"), R"({"transform":{"format":"png"}})").json,
              transform_reply("png", 96, 64, 3));
    w->close_stdin();
    EXPECT_EQ(w->wait(), 0);
    EXPECT_EQ(w->stderr_text(), "");
  }
}

// A parent may start the worker with SIGCHLD ignored (which survives exec)
// or where process handles (pidfd_open) are refused. Either way the worker
// learns how each drawing ended: a drawing past its processor time gets that
// bound's reply, not a transparent picture, and one past the memory limit
// ends the worker with 90.
TEST(SvgDrawingServerE2e, DrawingEndsReachTheWorkerWhateverTheParentLeft) {
  struct Case {
    const char* name;
    std::vector<std::string> launch;
  };
  const Case cases[] = {
      {"SIGCHLD ignored", {"--ignore-sigchld"}},
      {"pidfd_open refused", {"--refuse", "pidfd_open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto launched = launch_worker(c.launch);
    iwc::WorkerProcess& w = *launched;
    EXPECT_EQ(round_trip(w, fixture("svg/icon.svg"), kPng).json, transform_reply("png", 48, 48, 4));
    EXPECT_EQ(round_trip(w, fixture("reported/svg-slow-morphology.svg"), kPng).json,
              error_json("ERR_LIMIT_EXCEEDED",
                         "Limit exceeded: SVG rendering exceeds the limit of 10 seconds of processor time"));
    if (IW_COUNTING_SHIMS) {
      ASSERT_TRUE(w.send(fixture(kOverMemoryDocument), kOverMemoryRequest));
      EXPECT_EQ(w.wait(), 90);
    } else {
      w.close_stdin();
      EXPECT_EQ(w.wait(), 0);
    }
    EXPECT_EQ(w.stderr_text(), "");
  }
}

}  // namespace
