#pragma once
// A rendezvous channel of capacity zero carrying request bodies from the reader
// thread to the main thread: a send completes only once the receiver has taken
// the body, so the reader runs at most one frame ahead of the request in work.

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/types.h"

namespace iw {

class RequestChannel {
 public:
  // Blocks until the main thread takes `body`; false when the receiver is gone.
  bool send(PixelBuffer body);
  // Blocks for the next body; nullopt once the sender is gone.
  std::optional<PixelBuffer> receive();
  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<PixelBuffer> slot_;
  bool taken_ = false;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace iw
