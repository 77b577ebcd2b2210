/*
 * Finds this PC's outgoing IPv4 address and the category of its network, and turns every failure
 * on the way into an empty result.
 */
#include "desktop/net_facts.hpp"

#include "core/utf8.hpp"
#include "platform/network_category.hpp"
#include "platform/udp_socket.hpp"

namespace tarn::desktop {

std::optional<std::string> local_ipv4() {
  auto socket = platform::UdpSocket::bind({{0, 0, 0, 0}, 0});
  if (!socket) return std::nullopt;
  // A documentation address (RFC 5737): connecting a datagram socket sends nothing.
  if (!socket.value().connect({{192, 0, 2, 1}, 9})) return std::nullopt;
  // Connecting made the system choose a route and with it a local address, which is read here. The
  // bind alone left it at 0.0.0.0.
  auto local = socket->local_endpoint();
  if (!local || local->address == Ipv4{0, 0, 0, 0} || ipv4_is_loopback(local->address)) return std::nullopt;
  return ipv4_text(local->address);
}

std::optional<std::string> network_category_of_output(std::string_view output) {
  std::string text = utf8_lossy(output);
  std::string_view trimmed = trim_white_space(text);
  // The comparison respects case, so "public" or a text with several categories gives nothing.
  for (std::string_view category : {"DomainAuthenticated", "Private", "Public"}) {
    if (trimmed == category) return std::string(category);
  }
  return std::nullopt;
}

std::optional<std::string> network_category() {
  auto output = platform::network_category_output();
  if (!output) return std::nullopt;
  return network_category_of_output(*output);
}

}  // namespace tarn::desktop
