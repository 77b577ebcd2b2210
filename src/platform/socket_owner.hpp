// Which local account a TCP socket on this machine belongs to, read from the
// system's socket tables (/proc/net/tcp and tcp6), so a loopback connection
// can be told apart from one made by another user.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/socket_address.hpp"

namespace tarn::platform {

// The uid of the socket whose own address is LOCAL and whose peer is REMOTE;
// nullopt when no table holds it.
std::optional<uint32_t> tcp_socket_owner(const SocketAddress& local, const SocketAddress& remote);

// The same over one table's text (the kernel's format; an IPv4 pair also
// matches its v4-mapped form in the tcp6 table).
std::optional<uint32_t> find_tcp_socket_owner(std::string_view table, const SocketAddress& local,
                                              const SocketAddress& remote);

// The effective uid of this process (the one its sockets carry).
uint32_t own_uid();

}  // namespace tarn::platform
