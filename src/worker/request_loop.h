#pragma once
// The request loop: one reply per request body, stages in a fixed order.

#include <span>

#include "core/protocol/core_error.h"
#include "core/protocol/framing.h"
#include "core/protocol/options.h"
#include "worker/request_channel.h"

namespace iw {

inline constexpr const char* PROTOCOL_VERSION = "0.0.5";
inline constexpr int EXIT_PROTOCOL_MISMATCH = 87;

// What a served request produced: the reply and, for a transform, its payload.
struct Served {
  Response response;
  Bytes payload;
};

// Serves one request body: splits, parses and runs the metadata or transform
// driver. The body is released at the points the drivers choose. Sends the
// progress frame of a transform through `progress`.
Served serve_request(PixelBuffer body, void (*progress)());

// Takes bodies from the channel and writes one reply for each, until the
// sender is gone.
void request_loop(RequestChannel& channel);

// Process entry: checks the protocol version, starts the reader thread and runs
// the loop. Returns the exit status.
int worker_main(int argc, char** argv);

}  // namespace iw
