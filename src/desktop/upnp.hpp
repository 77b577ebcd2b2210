// The UPnP gateway client: the SSDP search for the router, its device
// description, the choice of its WAN connection service, and the SOAP actions
// over a small HTTP/1.1 client of its own. No XML library: the answers are
// read by exact element tags, with no DTD, no entities and nothing fetched.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tarn::desktop {

struct Gateway {
  std::string control_url;    // "http://..." of the chosen service's control point
  std::string service_type;
  std::string local_address;  // this PC's address on the connection to the router
  std::string friendly_name;
};

struct RouterUrl {
  std::string host;
  uint16_t port = 80;
  std::string path = "/";
};

struct RouterAnswer {
  uint16_t status = 0;
  std::string body;
  std::string local_address;
};

// How long one HTTP exchange may take: per connect, per read or write
// without progress, and in all (a router trickling its answer must not hold
// the search, and the gateway lock with it, for days).
struct RouterLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds read{5000};
  std::chrono::milliseconds whole{15000};
};

inline constexpr size_t kRouterAnswerLimit = 1048576;
inline constexpr std::string_view kNoRouter =
    "No router on this network answered for UPnP. It may be turned off in the router's settings.";
inline constexpr std::string_view kRouterTooSlow = "the router took too long to answer";

using ActionArgs = std::vector<std::pair<std::string, std::string>>;

std::optional<RouterUrl> router_url_parse(std::string_view text);

// The M-SEARCH datagram for one search target.
std::string ssdp_search_request(std::string_view target);
// The LOCATION of an SSDP answer, or nothing.
std::optional<std::string> ssdp_location(std::string_view datagram);

// Status and body of a whole answer; a chunked body is taken apart from the
// raw bytes before they are decoded as UTF-8.
struct RouterText {
  uint16_t status = 0;
  std::string body;
};
Result<RouterText> read_router_answer(std::string_view raw);

// The trimmed text between the first "<NAME>" and the first "</NAME>" after it.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view name);

// The gateway a device description offers, or nothing (no usable service).
std::optional<Gateway> gateway_of_description(const RouterUrl& location, std::string_view description,
                                              const std::string& local_address);

Result<RouterAnswer> router_http_request(const std::string& address, std::string_view method, const ActionArgs& headers,
                                         std::string_view body, const RouterLimits& limits = {});

// The SOAP envelope of an action (arguments escaped).
std::string upnp_envelope(std::string_view action, std::string_view service_type, const ActionArgs& args);
// The message of a refused action from its status and body.
std::string upnp_refusal(uint16_t status, std::string_view body);

Result<std::string> upnp_action_call(const Gateway& gateway, std::string_view action, const ActionArgs& args);
Status upnp_add_port_mapping(const Gateway& gateway, uint16_t port, std::string_view protocol);
Status upnp_delete_port_mapping(const Gateway& gateway, uint16_t port, std::string_view protocol);
bool upnp_get_mapping(const Gateway& gateway, uint16_t port, std::string_view protocol);
Result<std::string> upnp_external_ip(const Gateway& gateway);

Result<Gateway> upnp_discover(std::chrono::milliseconds time_limit);

// The wait left until DEADLINE, in whole milliseconds rounded up: a wait of it
// ends at or after the deadline, and it is 0 or less only once the deadline
// has come, so no wait gives up while time is left.
std::chrono::milliseconds wait_left_until(std::chrono::steady_clock::time_point deadline,
                                          std::chrono::steady_clock::time_point now);

}  // namespace tarn::desktop
