#include "platform/real_time.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarn::platform {

void keep_from_real_time() {
  // The kernel grants an unprivileged thread a real-time policy up to this
  // limit; 0 refuses it. The limit is inherited across fork and exec.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_RTPRIO, &none);
  // A process with CAP_SYS_NICE (root) is not bound by the limit: the
  // capability goes from this thread's sets and from the bounding set, so a
  // program started from here as root doesn't get it back. Each call may
  // fail for want of a right this process doesn't have either; what it could
  // drop stays dropped.
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_NICE, 0, 0);
  ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, sets) != 0) return;
  auto& set = sets[CAP_TO_INDEX(CAP_SYS_NICE)];
  const __u32 keep = ~CAP_TO_MASK(CAP_SYS_NICE);
  set.effective &= keep;
  set.permitted &= keep;
  set.inheritable &= keep;
  ::syscall(SYS_capset, &header, sets);
}

}  // namespace tarn::platform
