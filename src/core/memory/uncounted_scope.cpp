/*
 * Each scope saves the thread's flag, sets it, and restores the saved value when it ends, so
 * nested scopes unwind in order.
 */
#include "core/memory/uncounted_scope.h"

namespace iw {

namespace {
constinit thread_local bool t_uncounted = false;
}

bool allocations_uncounted() { return t_uncounted; }

UncountedScope::UncountedScope() : previous_(t_uncounted) { t_uncounted = true; }
UncountedScope::~UncountedScope() { t_uncounted = previous_; }

CountedScope::CountedScope() : previous_(t_uncounted) { t_uncounted = false; }
CountedScope::~CountedScope() { t_uncounted = previous_; }

}  // namespace iw
