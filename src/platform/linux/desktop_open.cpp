#include "platform/desktop_open.hpp"

#include "platform/process.hpp"

namespace tarn::platform {

namespace {

// xdg-open's exit codes as a clause.
std::string opener_failure(int code) {
  switch (code) {
    case 2:
      return "it isn't there";
    case 3:
      return "no program on this computer opens it (xdg-open found none)";
    case 4:
      return "the program that opens it failed";
    default:
      return code < 0 ? "xdg-open was stopped" : "xdg-open ended with " + std::to_string(code);
  }
}

}  // namespace

DesktopOpen open_with_desktop(const std::string& target, std::string& error) {
  // xdg-open (found through PATH) takes the target as one argument; no shell sees it.
  auto started = start_detached("xdg-open", {target}, {}, {});
  if (!started.pid) {
    error = started.error;
    return DesktopOpen::NotStarted;
  }
  if (started.ended.wait_for(kOpenerVerdictWait) == std::future_status::ready && started.ended.get() != 0) {
    error = opener_failure(started.ended.get());
    return DesktopOpen::Failed;
  }
  return DesktopOpen::Started;
}

}  // namespace tarn::platform
