// lan_games and lan_info.
#include <chrono>

#include "desktop/commands.hpp"
#include "desktop/lan.hpp"
#include "desktop/net_facts.hpp"

namespace tarn::commands {

Json lan_games(const CommandCall&) {
  auto games = desktop::lan_scan_body(std::chrono::milliseconds(1200));
  if (!games) return error_answer("The network couldn't be asked: " + games.error());
  return command_answer(Outcome::success(Json{{"games", std::move(games).value()}}));
}

// Never fails: a fact that cannot be found is null.
Json lan_info(const CommandCall&) {
  auto address = desktop::local_ipv4();
  auto network = desktop::network_category();
  return Json{{"address", address ? Json(*address) : Json(nullptr)},
              {"port", desktop::kGamePort},
              {"network", network ? Json(*network) : Json(nullptr)}};
}

}  // namespace tarn::commands
