#include "platform/net.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "platform/linux/socket_common.hpp"

namespace tarn::platform {

Result<std::vector<ResolvedAddress>> resolve_host(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    std::string text = rc == EAI_SYSTEM ? linux_sockets::last_error_text() : std::string(::gai_strerror(rc));
    return Result<std::vector<ResolvedAddress>>::failure(text);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  std::vector<ResolvedAddress> addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      addresses.push_back({linux_sockets::from_sockaddr(*v4), text});
    } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      addresses.push_back({std::nullopt, text});
    }
  }
  return addresses;
}

}  // namespace tarn::platform
