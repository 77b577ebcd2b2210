#include "platform/name_resolution.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "platform/linux/socket_common.hpp"

namespace tarn::platform {

Result<std::vector<SocketAddress>> resolve_host(std::string_view host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  std::string name(host);
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    std::string error = rc == EAI_SYSTEM ? linux_sockets::last_error_text() : ::gai_strerror(rc);
    return Result<std::vector<SocketAddress>>::failure(error);
  }
  std::vector<SocketAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, a->ai_addr, a->ai_addrlen);
    if (auto address = linux_sockets::from_any_sockaddr(storage)) out.push_back(*address);
  }
  freeaddrinfo(found);
  return out;
}

}  // namespace tarn::platform
