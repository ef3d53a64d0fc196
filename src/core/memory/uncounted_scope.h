#pragma once
// Marks the current thread's allocations as not counted against the request's
// memory limit. Used around the two encoder libraries whose working memory the
// encoders' pre-check stands in for; blocks made inside the scope are released
// uncounted wherever they are freed.

namespace iw {

// Read by the process allocator on every allocation (constant-initialised, so
// reading it never allocates).
bool allocations_uncounted();

class UncountedScope {
 public:
  UncountedScope();
  ~UncountedScope();
  UncountedScope(const UncountedScope&) = delete;
  UncountedScope& operator=(const UncountedScope&) = delete;

 private:
  bool previous_;
};

// Counts the current thread's allocations again inside an UncountedScope: for
// the worker's own buffers that a library grows through a callback (the output
// of the mozjpeg destination), which the request's limit must see.
class CountedScope {
 public:
  CountedScope();
  ~CountedScope();
  CountedScope(const CountedScope&) = delete;
  CountedScope& operator=(const CountedScope&) = delete;

 private:
  bool previous_;
};

}  // namespace iw
