// What the platform's forked children share on the way to starting a
// program.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace tarn::platform {

// The argument and environment lists as the system takes them: pointers
// into TEXTS, which must outlive them, ended by a null pointer.
inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// No signal blocked and SIGPIPE's default, as a program expects them at its
// start whatever the launcher set (calls a forked child may make).
inline void plain_signals_for_start() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &plain, nullptr);
}

}  // namespace tarn::platform
