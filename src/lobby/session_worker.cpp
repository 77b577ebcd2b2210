#include "lobby/session_worker.hpp"

namespace tarn {

// The worker's body lands next; until then a launch reports it cannot run.
Result<SessionResult> run_online_session(SessionInputs, const SessionTimings&) {
  return Result<SessionResult>::failure("the online game session is not built yet");
}

}  // namespace tarn
