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

// Puts /dev/null on each of descriptors 0 to 2 that the process was started
// without, opened the other way round (standard input for writing, standard
// output and error for reading): reading standard input and writing the
// other two still fail with EBADF, as on a closed descriptor, and no
// descriptor the process makes later lands there. Call it before anything
// else makes a descriptor.
void hold_closed_standard_streams();

// Ends the process at once: no exit handlers, no flushing, other threads stop.
[[noreturn]] void exit_now(int status);

}  // namespace iw
