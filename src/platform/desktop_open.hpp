// Hands a folder or a web address to the desktop (explorer.exe on Windows).
#pragma once

#include <chrono>
#include <string>

namespace tarn::platform {

// How long the desktop's opener is given to fail: one that has found no
// program for the target (xdg-open's exit code 3) ends at once, and one still
// running past this is opening it (some run the program they start until it
// closes).
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{1000};

enum class DesktopOpen {
  Started,     // running, or ended well
  NotStarted,  // the opener couldn't be started: the error is the system's reason
  Failed,      // it ended in failure within kOpenerVerdictWait: the error says why, in a clause
};

// Starts the desktop's opener on TARGET and waits for it at most kOpenerVerdictWait.
DesktopOpen open_with_desktop(const std::string& target, std::string& error);

}  // namespace tarn::platform
