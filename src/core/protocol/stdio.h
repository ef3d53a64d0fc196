#pragma once
// Raw standard-stream I/O: whole reads and writes that repeat on EINTR.

#include <cstddef>
#include <cstdint>

namespace iw {

// Writes all `size` bytes to `fd`; false when a write fails.
bool write_all(int fd, const void* data, size_t size);

// Reads until `size` bytes are in; returns the number read, which is less than
// `size` only at end of input. Returns -1 on a read error.
long long read_full(int fd, void* data, size_t size);

// Ends the process at once: no exit handlers, no flushing, other threads stop.
[[noreturn]] void exit_now(int status);

}  // namespace iw
