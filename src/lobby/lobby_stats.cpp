#include "lobby/lobby_stats.hpp"

#include <cmath>
#include <vector>

#include "core/sort.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/net_test.hpp"
#include "server/signed.hpp"

namespace tarn {

Json measure_lobby_stats(const std::filesystem::path& project, const HostResolver& resolve, const StopFlag& stop) {
  Json stats = {{"cpu", cpu_score(stop)}};
  // A relay that cannot be found or does not answer only leaves "ping" out.
  auto relay = relay_address(project, resolve, stop);
  if (!relay || stop_raised(stop)) return stats;
  auto probed = net_test_probe(*relay, kStatsProbes, kStatsInterval, stop);
  if (!probed || probed->empty()) return stats;
  std::vector<double> trips = std::move(probed).value();
  sort_ping_samples(trips);
  stats["ping"] = static_cast<uint64_t>(std::round(median_of_sorted(trips)));
  return stats;
}

void lobby_stats_thread(const std::filesystem::path& project, uint64_t lobby_id, const StopFlag& stop) {
  Json stats = measure_lobby_stats(project, platform::resolve_host, stop);
  if (stop_raised(stop)) return;
  (void)api_call_signed(project, "POST", lobby_path(lobby_id, "me"), Json{{"stats", std::move(stats)}}, stop);
}

bool start_lobby_stats(const Online& online, const std::filesystem::path& project, uint64_t lobby_id,
                       const StopFlag& stop) {
  // One bounded pass (at most 250 ms of hashing, a probe of at most 2.32 s
  // and two requests) that ends early once the lobby's flag is raised. The
  // online state owns it: end_threads, or the state's last handle going,
  // joins it; a program that ends without either takes it down unjoined.
  return online.start_thread("tarn-lobby-stats", stop, [project, lobby_id, stop] {
    lobby_stats_thread(project, lobby_id, stop);
  }).ok();
}

}  // namespace tarn
