/*
 * Checks that RequestChannel hands PixelBuffers from one thread to another with no buffering: send
 * returns only after receive has taken the buffer. After close_sender, receive returns nothing
 * once the buffers already handed over are taken, and send fails once the receiver is closed.
 */
#include "worker/request_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace iw {
namespace {

// A one-byte buffer whose value identifies it, so that the receiver can check the order of
// arrival.
PixelBuffer one_byte(uint8_t v) {
  PixelBuffer b = PixelBuffer::uninitialized(1);
  b.data()[0] = v;
  return b;
}

TEST(RequestChannel, SendCompletesOnlyWhenTaken) {
  RequestChannel channel;
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (uint8_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(channel.send(one_byte(i)));
      sent.fetch_add(1);
    }
    channel.close_sender();
  });
  // Gives the sender time to block, so the count of zero shows that send waits for a receiver.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent.load(), 0);  // capacity zero: nothing completes untaken
  for (uint8_t i = 0; i < 3; ++i) {
    auto body = channel.receive();
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->data()[0], i);
  }
  // The sender has closed, so receive returns empty instead of waiting.
  EXPECT_FALSE(channel.receive().has_value());
  sender.join();
  EXPECT_EQ(sent.load(), 3);
}

TEST(RequestChannel, SendFailsWhenReceiverGone) {
  RequestChannel channel;
  channel.close_receiver();
  EXPECT_FALSE(channel.send(one_byte(1)));
}

}  // namespace
}  // namespace iw
