/*
 * Entry point: passes the arguments to worker_main and exits with its result.
 */
#include "worker/request_loop.h"

int main(int argc, char** argv) { return iw::worker_main(argc, argv); }
