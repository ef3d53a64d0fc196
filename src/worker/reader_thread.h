#pragma once

#include "worker/request_channel.h"

namespace iw {

// Body of the reader thread: cuts `fd` into request frames (u64 LE length, then
// the body) and hands each body over the channel. Never returns: end of input,
// a read error or a short body end the process with status 0.
[[noreturn]] void read_requests(RequestChannel& channel, int fd);

// Starts the reader thread on standard input, detached, with `channel`, which
// must outlive the process's use of it. 0, or the error that kept the system
// from starting the thread (such as a process limit).
int start_reader_thread(RequestChannel& channel);

}  // namespace iw
