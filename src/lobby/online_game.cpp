#include "lobby/online_game.hpp"

namespace tarn {

// The game launch is not written yet: the "launch" notice the events thread
// adds is all the player sees.
void launch_online_game(const std::filesystem::path&, const Online&, const Json&) {}

}  // namespace tarn
