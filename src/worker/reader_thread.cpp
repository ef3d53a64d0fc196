#include "worker/reader_thread.h"

#include <pthread.h>
#include <unistd.h>

#include "core/protocol/stdio.h"
#include "worker/counting_allocator.h"

namespace iw {

void read_requests(RequestChannel& channel, int fd) {
  for (;;) {
    uint8_t header[8];
    if (read_full(fd, header, sizeof header) != static_cast<long long>(sizeof header)) exit_now(0);
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = n << 8 | header[i];
    // A body of 2^63 bytes or more cannot be held; it ends the process as a
    // refusal of the heap would, without reading any of it.
    if (n >= (uint64_t{1} << 63)) exit_now(EXIT_HEAP_REFUSED);
    // One allocation of exactly n bytes, counted against whatever limit the
    // request in work has installed, and read straight into place.
    PixelBuffer body = PixelBuffer::uninitialized(static_cast<size_t>(n));
    if (n > 0 && read_full(fd, body.data(), body.size()) != static_cast<long long>(n)) exit_now(0);
    if (!channel.send(std::move(body))) exit_now(0);
  }
}

int start_reader_thread(RequestChannel& channel) {
  pthread_t thread;
  const int error = pthread_create(
      &thread, nullptr, [](void* c) -> void* { read_requests(*static_cast<RequestChannel*>(c), STDIN_FILENO); },
      &channel);
  if (error == 0) pthread_detach(thread);
  return error;
}

}  // namespace iw
