// iw-client as a user runs it: its default worker is the image-worker in its
// own folder, whatever the working folder; a worker that cannot be started, an
// INPUT that cannot be read or an OUTPUT that cannot be written gives one line
// on standard error and status 2; a payload that was written is the file
// OUTPUT names.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "worker_client.h"

namespace {

namespace fs = std::filesystem;

struct ClientRun {
  int status = -1;
  std::string out, err;
};

// Runs `client` with `args` in the folder `cwd`, through the shell's cd.
ClientRun run_client(const std::string& cwd, const std::string& client, const std::vector<std::string>& args) {
  std::vector<std::string> sh_args = {"-c", R"(cd "$0" && exec "$@")", cwd, client};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  iwc::WorkerProcess p("/bin/sh", sh_args);
  p.close_stdin();
  ClientRun run;
  const iwc::Bytes out = p.read_rest();
  run.out.assign(out.begin(), out.end());
  run.err = p.stderr_text();
  run.status = p.wait();
  return run;
}

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "iw-client-test-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const std::string kSample = std::string(IW_FIXTURES_DIR) + "/sample.png";
const std::string kMetadata = R"({"metadata":{}})";
const std::string kTransform = R"({"transform":{}})";
// What iw-client prints for kMetadata on kSample.
const std::string kMetadataReply =
    R"({"type":"metadata","meta":{"format":"png","width":96,"height":64,"hasAlpha":false,"orientation":1,"hasProfile":false}})";
// What iw-client prints for kTransform on kSample before it says where the payload went.
const std::string kTransformReply =
    R"(progress, then {"type":"transform","meta":{"format":"png","width":96,"height":64,"channels":3}})"
    "\npayload: 256 bytes";

TEST(IwClient, DefaultWorkerIsTheOneBesideTheClientFromAnyFolder) {
  TempDir elsewhere;
  ASSERT_FALSE(elsewhere.path().empty());
  const ClientRun run = run_client(elsewhere.path().string(), IW_CLIENT_PATH, {kSample, kMetadata});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kMetadataReply + "\nworker exit status: 0\n");
  EXPECT_EQ(run.err, "");
}

TEST(IwClient, WorkerThatCannotStartGivesOneLineAndStatus2) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A copy of the client with no image-worker beside it.
  const fs::path lone_client = dir.path() / "iw-client";
  fs::copy_file(IW_CLIENT_PATH, lone_client);
  fs::permissions(lone_client, fs::perms::owner_all);

  struct Case {
    const char* name;
    std::string client;
    std::vector<std::string> args;
    std::string worker;  // the path the message names
  };
  const Case cases[] = {
      {"missing --worker", IW_CLIENT_PATH, {"--worker", "/nonexistent/image-worker", kSample, kMetadata},
       "/nonexistent/image-worker"},
      {"--worker that is not executable", IW_CLIENT_PATH, {"--worker", kSample, kSample, kMetadata}, kSample},
      {"--worker that is a folder", IW_CLIENT_PATH, {"--worker", dir.path().string(), "-", kMetadata},
       dir.path().string()},
      {"default worker missing beside the client", lone_client.string(), {"-", kMetadata},
       (dir.path() / "image-worker").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun run = run_client("/", c.client, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_NE(run.err.find("cannot start " + c.worker + ": "), std::string::npos) << run.err;
  }
}

TEST(IwClient, WrittenPayloadIsTheFileOutputNames) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string output = (dir.path() / "out.png").string();
  const ClientRun run = run_client("/", IW_CLIENT_PATH, {kSample, kTransform, "-o", output});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kTransformReply + ", written to " + output + "\nworker exit status: 0\n");
  EXPECT_EQ(run.err, "");
  const auto written = iwc::read_file(output);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 256u);
  const iwc::Bytes png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(png_signature.begin(), png_signature.end(), written->begin()));
}

TEST(IwClient, OutputThatCannotBeWrittenGivesOneLineAndStatus2) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* name;
    std::string output;
    std::string reason;  // strerror's text
  };
  const Case cases[] = {
      {"folder that does not exist", "/no/such/dir/out.png", "No such file or directory"},
      {"a folder", dir.path().string(), "Is a directory"},
      // Opens fine; the bytes are refused when they reach the device.
      {"a full device", "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The metadata request after the failed write is not sent.
    const ClientRun run =
        run_client("/", IW_CLIENT_PATH, {kSample, kTransform, "-o", c.output, kSample, kMetadata});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, kTransformReply + "\n");
    EXPECT_EQ(run.err, "cannot write " + c.output + ": " + c.reason + "\n");
  }
}

TEST(IwClient, InputThatCannotBeReadGivesOneLineAndStatus2) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string unreadable = (dir.path() / "unreadable.png").string();
  fs::copy_file(kSample, unreadable);
  fs::permissions(unreadable, fs::perms::none);
  struct Case {
    const char* name;
    std::string input;
    std::string reason;  // strerror's text
  };
  const Case cases[] = {
      {"a file that does not exist", (dir.path() / "missing.png").string(), "No such file or directory"},
      // Opens fine; the read is refused.
      {"a folder", IW_FIXTURES_DIR, "Is a directory"},
      {"a file without read permission", unreadable, "Permission denied"},
      // Opens fine; reading its first page fails.
      {"a read error", "/proc/self/mem", "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads a file without read permission.
    if (c.reason == "Permission denied" && ::geteuid() == 0) continue;
    // The reply to the pair before it comes first; the pair after it is not sent.
    const ClientRun run = run_client("/", IW_CLIENT_PATH, {kSample, kMetadata, c.input, kMetadata, kSample, kMetadata});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, kMetadataReply + "\n");
    EXPECT_EQ(run.err, "cannot read " + c.input + ": " + c.reason + "\n");
  }
}

}  // namespace
