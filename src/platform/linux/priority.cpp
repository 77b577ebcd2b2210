#include "platform/priority.hpp"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace tarn::platform {
namespace {

constexpr int kDisplayNice = -8;
constexpr int kNeverRaised = INT_MIN;
// The program's own nice value, kept when the display's was taken.
std::atomic<int> g_normal_nice{kNeverRaised};

// On Linux the nice value belongs to each thread: PRIO_PROCESS with 0 is the
// calling thread alone, and a new thread or child starts with its creator's.
bool this_thread_nice(int& nice) {
  errno = 0;
  nice = getpriority(PRIO_PROCESS, 0);
  return errno == 0;
}

}  // namespace

void raise_display_priority() {
  int nice = 0;
  if (!this_thread_nice(nice) || nice > 0 || nice <= kDisplayNice) return;
  if (setpriority(PRIO_PROCESS, 0, kDisplayNice) == 0) g_normal_nice = nice;
}

void use_normal_priority() {
  int normal = g_normal_nice.load();
  if (normal != kNeverRaised) setpriority(PRIO_PROCESS, 0, normal);  // a lower priority is always allowed
}

NormalPriorityScope::NormalPriorityScope() : before_(0) {
  int normal = g_normal_nice.load();
  if (normal == kNeverRaised || !this_thread_nice(before_) || before_ == normal) return;
  changed_ = setpriority(PRIO_PROCESS, 0, normal) == 0;
}

NormalPriorityScope::~NormalPriorityScope() {
  if (changed_) setpriority(PRIO_PROCESS, 0, before_);  // allowed again: the thread had it a moment ago
}

}  // namespace tarn::platform
