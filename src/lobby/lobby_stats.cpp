#include "lobby/lobby_stats.hpp"

namespace tarn {

// Nothing is measured yet: there is no thread to start.
bool start_lobby_stats(const std::filesystem::path&, uint64_t) { return true; }

}  // namespace tarn
