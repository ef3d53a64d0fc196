#pragma once
// The error manager the tests give the system libjpeg-turbo: a fatal error
// jumps back to the caller's setjmp with the library's message, warnings are
// counted and nothing is printed.
//
//   iwtest::LibjpegError err;
//   c.err = err.install();
//   if (setjmp(err.jump)) { ...destroy...; report err.message; }

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace iwtest {

struct LibjpegError {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX]{};

  jpeg_error_mgr* install() {
    jpeg_std_error(&mgr);
    mgr.error_exit = fail;
    mgr.emit_message = count_warning;
    return &mgr;
  }

 private:
  [[noreturn]] static void fail(j_common_ptr c) {
    auto* e = reinterpret_cast<LibjpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
  }
  static void count_warning(j_common_ptr c, int level) {
    if (level < 0) ++c->err->num_warnings;
  }
};

}  // namespace iwtest
