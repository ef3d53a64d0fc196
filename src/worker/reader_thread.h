#pragma once

#include "worker/request_channel.h"

namespace iw {

// Body of the reader thread: cuts `fd` into request frames (u64 LE length, then
// the body) and hands each body over the channel. Never returns: end of input,
// a read error or a short body end the process with status 0.
[[noreturn]] void read_requests(RequestChannel& channel, int fd);

}  // namespace iw
