#pragma once
// Helpers shared by the e2e tests: start the real worker and talk to it.

#include <memory>
#include <string>
#include <vector>

#include "worker_client.h"

namespace iwtest {

inline std::unique_ptr<iwc::WorkerProcess> start_worker(std::vector<std::string> args = {"0.0.5"}) {
  return std::make_unique<iwc::WorkerProcess>(IW_WORKER_PATH, args);
}

// Sends one request and returns its reply (progress frames skipped).
inline iwc::Frame round_trip(iwc::WorkerProcess& w, const iwc::Bytes& image, const std::string& json,
                             bool* saw_progress = nullptr) {
  w.send(image, json);
  auto reply = w.read_reply(saw_progress);
  return reply ? *reply : iwc::Frame{};
}

inline std::string error_json(const std::string& code, const std::string& message) {
  return R"({"type":"error","meta":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

}  // namespace iwtest
