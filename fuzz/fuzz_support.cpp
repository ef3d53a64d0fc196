#include "fuzz_support.h"

#include <execinfo.h>
#include <pthread.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/decode/svg/drawing_server.h"
#include "core/memory/uncounted_scope.h"
#include "core/protocol/framing.h"
#include "core/protocol/json_reader.h"
#include "core/protocol/utf8.h"
#include "worker/counting_allocator.h"

namespace iwfuzz {

namespace {

// Reports go where the sanitizers write theirs: to libFuzzer's own copy of
// standard error when it runs with -close_fd_mask (see OutputWatch), else to
// standard error.
void report(const char* text) { __sanitizer_report_error_summary(text); }

// Functions whose allocations the worker's limits leave to the counting
// allocator alone, so that a block larger than the limit made inside them is
// the process ending with status 90 as intended, not a missing check:
// - the resampler's own tables and rows (weights, source indices, one float
//   output row), which grow with the output's width: resize checks the output
//   image and a box-wide working row per output row, so a wide, flat
//   enlargement (1000x1 to 100000000x1) passes both checks and still needs
//   gigabytes of weights;
// - the encoders' counted buffers: the encode dispatch's memory check covers
//   only what the two encoder libraries allocate uncounted, and leaves the
//   built-in encoders' block stores, rows and outputs (and zlib's state) to
//   the allocator;
// - the colour engine's transform, whose tables (about 100 KB) depend on the
//   profile, not on the image, and which nothing checks beforehand;
// - the AV1 decoder's frame buffers, padded to whole superblocks: a wide,
//   short picture (5409 x 2) needs about 2 MB for 11,000 pixels, which the
//   pixel limit does not foresee.
// Uncounted blocks (inside mozjpeg or libwebp) stay guarded wherever they are.
constexpr const char* kCountedOnly[] = {
    "iw::resample",   "iw::encode_jpeg", "iw::encode_mozjpeg", "iw::encode_png",
    "iw::encode_webp", "iw::encode_gif", "iw::convert_to_srgb", "iw::Av1Decoder::decode_frame",
};

// The encoders' memory check multiplies the pixel count by a factor; the two
// libraries also keep tables whose size does not follow the image's, which no
// factor covers (measured: libwebp's lossless and alpha coding make single
// blocks of about 4.5 MB from 128 x 128 pixels up to 1024 x 1024). Their
// blocks count as findings only above this.
constexpr uint64_t kLibraryFixedBytes = 8u << 20;

// Plain loops rather than strncmp: libFuzzer learns from the compared strings
// of intercepted calls, and these names are none of the input's business.
bool names_counted_only_function(const char* name) {
  for (const char* wanted : kCountedOnly) {
    size_t k = 0;
    while (wanted[k] != '\0' && name[k] == wanted[k]) ++k;
    if (wanted[k] == '\0' && (name[k] == '(' || name[k] == '\0')) return true;
  }
  return false;
}

// Whether one of kCountedOnly is on the current call stack. Symbolising is
// slow, and the same few call sites pass the small limits again and again, so
// the answer is kept per stack (a hash of its return addresses) in a table
// that never allocates.
bool inside_counted_only_function() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  uint64_t hash = 1469598103934665603u;
  for (int i = 0; i < n; ++i) hash = (hash ^ reinterpret_cast<uintptr_t>(frames[i])) * 1099511628211u;
  hash |= 1;  // 0 marks an empty slot

  struct Slot {
    uint64_t hash;
    bool answer;
  };
  static Slot known[4096];  // the targets allocate on one thread only
  Slot* empty = nullptr;
  for (uint64_t probe = 0; probe < 8; ++probe) {
    Slot& slot = known[(hash + probe) % 4096];
    if (slot.hash == hash) return slot.answer;
    if (slot.hash == 0) {
      empty = &slot;
      break;
    }
  }

  bool answer = false;
  static char names[4096];
  for (int i = 0; i < n && !answer; ++i) {
    // A return address points after its call; step back into it.
    void* pc = static_cast<char*>(frames[i]) - 1;
    __sanitizer_symbolize_pc(pc, "%f", names, sizeof names);
    // Zero or more names (inlined frames first), then an empty one.
    for (const char* name = names; *name && !answer;) {
      answer = names_counted_only_function(name);
      while (*name) ++name;
      ++name;
    }
  }
  if (empty) *empty = Slot{hash, answer};  // with no free slot among 8 it is not kept
  return answer;
}

// The SVG renderer draws in children of a drawing server, which the code
// under test forks from the fuzzing process. There the worker's own rules
// hold, not the fuzzer's: a child that aborts (librsvg's panics) or meets its
// time bound ends silently and the worker sends a transparent picture, and
// the allocations are the counting allocator's business alone. So every
// process forked from here drops libFuzzer's death callback and crash
// handlers (which would save the input from a process whose end no run
// reports) and the guard, and ends by the fault itself: a sanitizer report
// ends it at once with a status of its own (a confined child can neither
// print the report nor open a file for it), a deadly signal with that
// signal. The worker's side learns every drawing child's end
// (on_drawing_child_end), and the fuzzing process turns each fault into a
// finding with the input.
bool in_forked_child = false;

// Exit statuses of a forked process that met a sanitizer report.
constexpr int kAddressSanitizerReport = 77;
constexpr int kUndefinedBehaviourReport = 78;

void on_fork_in_child() {
  in_forked_child = true;
  for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGFPE}) std::signal(sig, SIG_DFL);
  __sanitizer_set_death_callback(nullptr);
  // Where a report would go if one were printed: its standard error, which
  // the drawing processes point at /dev/null.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<uintptr_t>(STDERR_FILENO)));
}

// How a drawing child ended, in the fuzzing process: a fault is a finding.
void on_drawing_child_end(int status) {
  const char* fault = nullptr;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kAddressSanitizerReport) {
    fault = "met an AddressSanitizer report";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kUndefinedBehaviourReport) {
    fault = "met an UndefinedBehaviorSanitizer report";
  } else if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGSEGV: fault = "ended by SIGSEGV"; break;
      case SIGBUS: fault = "ended by SIGBUS"; break;
      case SIGFPE: fault = "ended by SIGFPE"; break;
      case SIGILL: fault = "ended by SIGILL"; break;
      case SIGSYS: fault = "made a system call its filter does not allow (SIGSYS)"; break;
      default: break;  // SIGABRT (a panic), the time bounds' SIGPROF and SIGKILL
    }
  }
  if (fault == nullptr) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "==fuzz== the SVG drawing child %s; draw the input in one process (draw_svg_in_process) to see where",
                fault);
  report(text);
  std::abort();
}

// Runs inside the sanitizer's allocator after every allocation (operator new,
// malloc, calloc, realloc alike). It must not allocate before it has decided
// that the block passes the limit.
void on_allocation(const volatile void*, size_t size) {
  if (in_forked_child) return;
  const uint64_t limit = iw::allocation_limit.load(std::memory_order_relaxed);
  if (size <= limit) return;  // the unlimited value is never passed
  // Whatever happens next allocates; keep those blocks out of the guard.
  iw::reset_allocation_limit();
  const bool uncounted = iw::allocations_uncounted();
  if (uncounted ? size <= kLibraryFixedBytes : inside_counted_only_function()) {
    iw::set_allocation_limit(limit);
    return;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "==fuzz== an allocation of %zu bytes passes the memory limit of %llu bytes%s; "
                "a limit check should have refused the request first",
                size, static_cast<unsigned long long>(limit), uncounted ? " (inside an encoder library)" : "");
  report(text);
  __sanitizer_print_stack_trace();
  std::abort();
}

void on_release(const volatile void*) {}

bool is_dev_null(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// -1 before the first run; then the capture file, or 0 when not watching.
int capture_fd = -1;

size_t scalar_values(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool utf8(std::string_view text) {
  return iw::is_valid_utf8({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

uint64_t read_le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
  return v;
}

}  // namespace

// Called by the sanitizers as they start a report, before anything else is
// done for it: a forked process ends there with the report's own status.
extern "C" void __asan_on_error() {
  if (in_forked_child) _exit(kAddressSanitizerReport);
}
extern "C" void __ubsan_on_report() {
  if (in_forked_child) _exit(kUndefinedBehaviourReport);
}

void fail(const char* file, int line, std::string_view what) {
  iw::reset_allocation_limit();
  char text[1024];
  std::snprintf(text, sizeof text, "==fuzz== %s:%d: %.*s", file, line, static_cast<int>(what.size()),
                what.data());
  report(text);
  std::abort();
}

void install_allocation_guard() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  iw::set_drawing_child_observer(on_drawing_child_end);
  // The first backtrace loads the unwinder, which allocates: do it now.
  void* frame[1];
  backtrace(frame, 1);
  pthread_atfork(nullptr, nullptr, on_fork_in_child);
  if (__sanitizer_install_malloc_and_free_hooks(on_allocation, on_release) == 0) {
    fail(__FILE__, __LINE__, "the sanitizer refused the allocation hooks");
  }
}

OutputWatch::OutputWatch() {
  if (capture_fd >= 0) return;
  // libFuzzer's -close_fd_mask=3 moves its own output (and the sanitizers')
  // to a copy of standard error and points descriptors 1 and 2 at /dev/null
  // before the first run; from then on whatever is written there comes from the
  // code under test. Without the mask (reproducing a finding by hand) nothing
  // is captured and such output simply shows.
  capture_fd = 0;
  if (!is_dev_null(1) || !is_dev_null(2)) return;
  const int fd = memfd_create("fuzz-stray-output", 0);
  if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) fail(__FILE__, __LINE__, "cannot watch the output");
  capture_fd = fd;
}

OutputWatch::~OutputWatch() {
  if (capture_fd <= 0) return;
  struct stat st;
  if (fstat(capture_fd, &st) != 0 || st.st_size == 0) return;
  char text[512] = {};
  const ssize_t n = pread(capture_fd, text, sizeof text - 1, 0);
  if (n > 0) text[n] = 0;
  char message[768];
  std::snprintf(message, sizeof message, "==fuzz== the code under test wrote to standard output or error: %s",
                text);
  report(message);
  std::abort();
}

iw::Bytes read_fixture(std::string_view relative) {
  const std::string path = std::string(IW_FIXTURES_DIR) + "/" + std::string(relative);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) fail(__FILE__, __LINE__, "missing fixture " + path);
  iw::Bytes bytes;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

ArmedLimit::ArmedLimit(uint64_t limit) { iw::set_allocation_limit(limit); }
ArmedLimit::~ArmedLimit() { iw::reset_allocation_limit(); }

iw::ResolvedLimits small_limits(uint64_t memory_bytes) {
  iw::ResolvedLimits limits;
  limits.allowedInputFormats = {iw::InputFormat::Jpeg, iw::InputFormat::Png, iw::InputFormat::Webp,
                                iw::InputFormat::Gif,  iw::InputFormat::Tiff, iw::InputFormat::Avif};
  limits.limitAllocatorMemoryBytes = memory_bytes;
  limits.limitInputPixels = memory_bytes / 64;
  limits.limitOutputBytes = memory_bytes;
  limits.animated = iw::AnimatedPolicy::FirstFrame;
  return limits;
}

void check_error(const iw::CoreError& error) {
  FUZZ_CHECK(utf8(error.message));
  const iw::ErrorReply reply = iw::error_reply_of(error);
  FUZZ_CHECK(reply.code == iw::error_code_of(error.kind));
  check_error_reply(reply);
}

void check_error_reply(const iw::ErrorReply& reply) {
  FUZZ_CHECK(utf8(reply.message));
  FUZZ_CHECK(scalar_values(reply.message) <= iw::MAX_ERROR_MESSAGE_CHARS);

  // The frame: u64 count of what follows, u32 JSON length, the JSON.
  const std::string frame = iw::serialize_response(iw::Response{reply}, 0);
  FUZZ_CHECK(frame.size() >= 12);
  FUZZ_CHECK(read_le(frame, 0, 8) == frame.size() - 8);
  FUZZ_CHECK(read_le(frame, 8, 4) == frame.size() - 12);
  const std::string head = std::string(R"({"type":"error","meta":{"code":")") +
                           std::string(iw::error_code_name(reply.code)) + R"(","message":)";
  const std::string_view json = std::string_view(frame).substr(12);
  FUZZ_CHECK(json.substr(0, head.size()) == head);
  const std::string_view rest = json.substr(head.size());
  iw::JsonReader reader({reinterpret_cast<const uint8_t*>(rest.data()), rest.size()});
  std::string message;
  FUZZ_CHECK(reader.peek() == '"' && reader.read_string(message));
  FUZZ_CHECK(message == reply.message);
  FUZZ_CHECK(rest.substr(reader.offset()) == "}}");
}

void check_input_error(const iw::CoreError& error) {
  check_error(error);
  FUZZ_CHECK(error.kind != iw::ErrorKind::Internal);
}

}  // namespace iwfuzz
