/*
 * Passes bodies one at a time through a single slot under one mutex and condition variable: send
 * fills it and waits until receive empties it, and each close wakes the other side's wait.
 */
#include "worker/request_channel.h"

namespace iw {

bool RequestChannel::send(PixelBuffer body) {
  std::unique_lock lock(mutex_);
  if (receiver_gone_) return false;
  slot_.emplace(std::move(body));
  taken_ = false;
  changed_.notify_all();
  changed_.wait(lock, [&] { return taken_ || receiver_gone_; });
  // Woken by close_receiver with the body still untaken: the body is dropped, not left for a later
  // receive.
  if (!taken_) {
    slot_.reset();
    return false;
  }
  return true;
}

std::optional<PixelBuffer> RequestChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slot_.has_value() || sender_gone_; });
  if (!slot_) return std::nullopt;
  std::optional<PixelBuffer> body = std::move(slot_);
  slot_.reset();
  taken_ = true;
  changed_.notify_all();
  return body;
}

void RequestChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_gone_ = true;
  changed_.notify_all();
}

void RequestChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  changed_.notify_all();
}

}  // namespace iw
