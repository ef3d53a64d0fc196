// iw-client: sends one request to the worker and prints its reply.
//
//   iw-client [--worker PATH] INPUT JSON [OUTPUT]
//
// INPUT is the image file ("-" for no image bytes), JSON the request JSON. The
// reply JSON is printed on standard output; the payload of a transform is
// written to OUTPUT when given.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "worker_client.h"

int main(int argc, char** argv) {
  std::string worker = "build/bin/image-worker";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--worker" && i + 1 < argc) {
      worker = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: iw-client [--worker PATH] INPUT JSON [OUTPUT]\n");
    return 2;
  }
  iwc::Bytes image;
  if (args[0] != "-") {
    auto data = iwc::read_file(args[0]);
    if (!data) {
      std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
      return 2;
    }
    image = std::move(*data);
  }
  iwc::WorkerProcess process(worker, {"0.0.5"});
  process.send(image, args[1]);
  bool progress = false;
  auto reply = process.read_reply(&progress);
  process.close_stdin();
  const int status = process.wait();
  if (!reply) {
    std::fprintf(stderr, "no reply; worker exit status %d\n", status);
    return 1;
  }
  if (progress) std::printf("progress\n");
  std::printf("%s\n", reply->json.c_str());
  if (!reply->payload.empty()) {
    std::printf("payload: %zu bytes\n", reply->payload.size());
    if (args.size() == 3) {
      std::ofstream out(args[2], std::ios::binary);
      out.write(reinterpret_cast<const char*>(reply->payload.data()),
                static_cast<std::streamsize>(reply->payload.size()));
      std::printf("written to %s\n", args[2].c_str());
    }
  }
  return 0;
}
