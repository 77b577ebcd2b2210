/*
 * Finds the router by a multicast search and controls its port mappings with SOAP calls over plain
 * HTTP. The search reads each answer's LOCATION, fetches the description there and returns the
 * first Gateway it can build: control URL, service type and this PC's address on that connection.
 * Adding, deleting and reading a mapping, and asking for the internet address, take that Gateway
 * and go through upnp_action_call, which posts an envelope with router_http_request. That function
 * makes the TCP connection for descriptions and actions alike, so its address check applies to
 * both.
 */
#include "desktop/upnp.hpp"

#include <algorithm>
#include <set>

#include "core/ipv4.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/seams.hpp"
#include "platform/tcp_stream.hpp"
#include "platform/udp_socket.hpp"

namespace tarn::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kUserAgent = "Velm64/0.1 UPnP/1.1";
constexpr std::string_view kSearchTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                               "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
                                               "urn:schemas-upnp-org:service:WANIPConnection:1"};
// In order of preference: gateway_of_description looks through the whole description for one type
// before it tries the next.
constexpr std::string_view kServiceTypes[] = {"urn:schemas-upnp-org:service:WANIPConnection:2",
                                              "urn:schemas-upnp-org:service:WANIPConnection:1",
                                              "urn:schemas-upnp-org:service:WANPPPConnection:1"};
constexpr size_t kDatagramBuffer = 2048;
// Bounds one wait, so that the search loop gets back to its deadline check.
constexpr milliseconds kSearchReadTimeout{250};
constexpr std::string_view kMappingDescription = "Velmora Kestrune game";

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Lines split at "\n", one "\r" dropped from each line's end.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Text ending in "\n" gives a
  // last empty line, and empty text gives one empty line.
  std::vector<std::string_view> out;
  for (;;) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

// The value of the first "NAME: value" line, NAME matched without ASCII case.
std::optional<std::string> header_value(std::string_view text, std::string_view name) {
  for (std::string_view line : lines_of(text)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_equal_ignoring_case(trim_white_space(line.substr(0, colon)), name))
      return trimmed(line.substr(colon + 1));
  }
  return std::nullopt;
}

// Unlike header_value this doesn't stop at the first line of that name: "chunked" on a later
// transfer-encoding line still counts.
bool chunked(std::string_view head) {
  for (std::string_view line : lines_of(head)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_equal_ignoring_case(trim_white_space(line.substr(0, colon)), "transfer-encoding") &&
        ascii_equal_ignoring_case(trim_white_space(line.substr(colon + 1)), "chunked"))
      return true;
  }
  return false;
}

std::optional<uint64_t> parse_hex(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The shift below needs the top four bits clear. Sixteen digits fit; a seventeenth fails
    // unless the leading digits were zeros.
    if (value > (UINT64_MAX >> 4)) return std::nullopt;  // would pass 64 bits
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value;
}

// Chunked decoding never fails: it ends at the first bad or cut chunk.
std::string dechunk(std::string_view rest) {
  // For example "4\r\nabcd\r\n0\r\n" takes size 4, appends "abcd", drops the line break and stops
  // at size 0.
  std::string body;
  for (;;) {
    size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) break;
    std::string_view line = trim_white_space(rest.substr(0, end));
    // Cuts off a chunk extension: "1a;x=y" becomes "1a", a size of 26 bytes.
    line = trim_white_space(line.substr(0, line.find(';')));
    rest.remove_prefix(end + 2);
    auto size = parse_hex(line);
    // The size is compared with what is left before anything is copied. A chunk that was cut short
    // is left out whole, while the chunks before it are kept.
    if (!size || *size == 0 || *size > rest.size()) break;
    body.append(rest.substr(0, *size));
    rest.remove_prefix(*size);
    while (rest.substr(0, 2) == "\r\n") rest.remove_prefix(2);
  }
  return body;
}

// The second word of the head (words split at Unicode white space).
std::optional<std::string> second_word(std::string_view head) {
  // For "HTTP/1.1 200 OK" the result is "200"; the loop stops there without splitting the rest.
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : utf8_code_points(head)) {
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word is
      // collected.
      word.clear();
      if (words.size() == 2) break;
    } else {
      append_utf8(word, c);
    }
  }
  // Adds a word that ended with the text instead of with white space.
  if (!word.empty()) words.push_back(std::move(word));
  if (words.size() < 2) return std::nullopt;
  return words[1];
}

// The host must be a literal IPv4 address, so a name is refused and never looked up. Private and
// link-local addresses pass; loopback passes only while the search itself points at loopback. This
// matters because the addresses come out of datagrams and router descriptions.
bool router_host_allowed(std::string_view host) {
  auto address = parse_ipv4(host);
  if (!address) return false;
  if (ipv4_is_private(*address) || ipv4_is_link_local(*address)) return true;
  return ipv4_is_loopback(*address) && loopback_router_allowed();
}

std::string soap_escape(std::string_view value) {
  // The ampersand has to go first. Done later, it would escape the entities just written, and "<"
  // would end up as "&amp;lt;".
  std::string out = soap_escape_chars(value, '&', "&amp;");
  out = soap_escape_chars(out, '<', "&lt;");
  out = soap_escape_chars(out, '>', "&gt;");
  return soap_escape_chars(out, '"', "&quot;");
}

// The arguments that identify a mapping, shared by adding, deleting and reading so that all three
// mean the same entry.
ActionArgs mapping_key(uint16_t port, std::string_view protocol) {
  return {{"NewRemoteHost", ""}, {"NewExternalPort", std::to_string(port)}, {"NewProtocol", std::string(protocol)}};
}

}  // namespace

std::optional<RouterUrl> router_url_parse(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  // The prefix is matched with its case; https and relative addresses are refused.
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  text.remove_prefix(kScheme.size());
  RouterUrl url;
  size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  size_t colon = authority.rfind(':');
  // Without a colon the port keeps the default that RouterUrl gives it.
  if (colon == std::string_view::npos) {
    url.host = std::string(authority);
  } else {
    auto port = parse_port(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    url.host = std::string(authority.substr(0, colon));
    url.port = *port;
  }
  if (url.host.empty()) return std::nullopt;
  return url;
}

std::string ssdp_search_request(std::string_view target) {
  // MX: 2 lets a device delay its answer by up to two seconds, so a search has to last longer than
  // that; cached_gateway allows three.
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: " +
         std::string(target) + "\r\n\r\n";
}

std::optional<std::string> ssdp_location(std::string_view datagram) {
  // header_value returns a copy, so the decoded text may be a temporary.
  return header_value(utf8_lossy(datagram), "location");
}

Result<RouterText> read_router_answer(std::string_view raw) {
  size_t blank = raw.find("\r\n\r\n");
  if (blank == std::string_view::npos) return Result<RouterText>::failure("the router's answer was cut short");
  std::string head = utf8_lossy(raw.substr(0, blank));
  std::string_view rest = raw.substr(blank + 4);
  auto word = second_word(head);
  // parse_port serves as a parser for a 16-bit number here; the word is the status code.
  auto status = word ? parse_port(*word) : std::nullopt;
  if (!status) return Result<RouterText>::failure("the router's answer has no status");
  // Chunks are joined before the UTF-8 decoding, because their sizes count raw bytes and a
  // character may be split between two chunks.
  std::string body = chunked(head) ? dechunk(rest) : std::string(rest);
  return RouterText{*status, utf8_lossy(body)};
}

// A plain text search, not an XML parser: the first "<name>" without attributes or prefix is
// taken, up to the next matching close tag. It serves descriptions, service blocks and SOAP
// answers alike.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view name) {
  std::string open = "<" + std::string(name) + ">";
  std::string close = "</" + std::string(name) + ">";
  size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return trimmed(text.substr(start, end - start));
}

std::optional<Gateway> gateway_of_description(const RouterUrl& location, std::string_view description,
                                              const std::string& local_address) {
  std::string base = xml_element_text(description, "URLBase")
                         .value_or("http://" + location.host + ":" + std::to_string(location.port));
  while (!base.empty() && base.back() == '/') base.pop_back();
  constexpr std::string_view kOpen = "<service>", kClose = "</service>";
  for (std::string_view type : kServiceTypes) {
    // Starts over for each type, so a preferred service is found even when it is listed last.
    size_t from = 0;
    for (;;) {
      size_t open = description.find(kOpen, from);
      if (open == std::string_view::npos) break;
      size_t close = description.find(kClose, open + kOpen.size());
      if (close == std::string_view::npos) break;
      std::string_view block = description.substr(open + kOpen.size(), close - open - kOpen.size());
      // Moved on before the type test, because the continue below would otherwise find the same
      // block again.
      from = close + kClose.size();
      // A block without a serviceType compares as different and is skipped too.
      if (xml_element_text(block, "serviceType") != type) continue;
      auto control = xml_element_text(block, "controlURL");
      if (!control) return std::nullopt;  // this device is given up
      std::string url;
      if (control->rfind("http://", 0) == 0) {
        url = *control;
      } else if (control->rfind("/", 0) == 0) {
        url = base + *control;
      } else {
        url = base + "/" + *control;
      }
      return Gateway{url, std::string(type), local_address, xml_element_text(description, "friendlyName").value_or("")};
    }
  }
  return std::nullopt;
}

milliseconds wait_left_until(Clock::time_point deadline, Clock::time_point now) {
  // Rounds up, so 0.4 ms left still counts as 1 ms. A result of zero or less then means that the
  // deadline has really come, and no wait is started with a zero time-out before it.
  return std::chrono::ceil<milliseconds>(deadline - now);
}

Result<RouterAnswer> router_http_request(const std::string& address, std::string_view method, const ActionArgs& headers,
                                         std::string_view body, const RouterLimits& limits) {
  using Answer = Result<RouterAnswer>;
  auto url = router_url_parse(address);
  if (!url) return Answer::failure("not a router address: " + address);
  // Checked before connecting, for the description's address as well as for the control URL read
  // from it.
  if (!router_host_allowed(url->host)) return Answer::failure("the router's address isn't on this network: " + url->host);
  auto host = parse_ipv4(url->host);
  auto connected = platform::TcpStream::connect({*host, url->port}, limits.connect);
  if (!connected) return Answer::failure("the router didn't answer: " + connected.error());
  platform::TcpStream stream = std::move(connected).value();
  // The clock starts once the connection stands, so the connect limit comes on top of the whole
  // limit.
  auto deadline = Clock::now() + limits.whole;
  (void)stream.set_read_timeout(limits.read);
  (void)stream.set_write_timeout(limits.read);
  // The address this PC has on the way to the router; it ends up in the Gateway as the target of
  // port mappings.
  auto local = stream.local_endpoint();
  std::string local_address = local ? ipv4_text(local->address) : "";

  // "Connection: close" is what ends the answer: the loop below reads until the router closes and
  // doesn't look at a Content-Length.
  std::string request = std::string(method) + " " + url->path + " HTTP/1.1\r\nHost: " + url->host + ":" +
                        std::to_string(url->port) + "\r\nConnection: close\r\nUser-Agent: " + std::string(kUserAgent) +
                        "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  if (auto written = stream.write_all(request); !written) return Answer::failure(written.error());

  std::string raw;
  std::vector<char> buffer(16384);
  // Bounds the memory an answer can take. At the limit reading stops and what has arrived is
  // parsed as it is.
  while (raw.size() < kRouterAnswerLimit) {
    auto left = wait_left_until(deadline, Clock::now());
    if (left.count() <= 0) return Answer::failure(std::string(kRouterTooSlow));
    size_t want = std::min(buffer.size(), kRouterAnswerLimit - raw.size());
    // Passes on the time left, so a router that sends a few bytes at a time can't stretch the
    // request past the whole limit.
    auto got = stream.read_some(buffer.data(), want, left);
    if (!got) {
      // A read that fails at the deadline is reported as slowness instead of with the system's own
      // error text.
      if (Clock::now() >= deadline) return Answer::failure(std::string(kRouterTooSlow));
      return Answer::failure(got.error());
    }
    if (*got == 0) break;
    raw.append(buffer.data(), *got);
  }
  auto text = read_router_answer(raw);
  if (!text) return Answer::failure(text.error());
  return RouterAnswer{text->status, std::move(text->body), local_address};
}

std::string upnp_envelope(std::string_view action, std::string_view service_type, const ActionArgs& args) {
  std::string arguments;
  // Only the values are escaped; names, action and service type go in as given and must already be
  // valid XML.
  for (const auto& [name, value] : args) arguments += "<" + name + ">" + soap_escape(value) + "</" + name + ">";
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         std::string(action) + " xmlns:u=\"" + std::string(service_type) + "\">" + arguments + "</u:" +
         std::string(action) + "></s:Body></s:Envelope>\r\n";
}

std::string upnp_refusal(uint16_t status, std::string_view body) {
  return "the router refused (" + std::to_string(status) + " " + xml_element_text(body, "errorCode").value_or("?") +
         ": " + xml_element_text(body, "errorDescription").value_or("no reason given") + ")";
}

Result<std::string> upnp_action_call(const Gateway& gateway, std::string_view action, const ActionArgs& args) {
  // The SOAPAction header names the service type and action in quotes, and both must agree with
  // the envelope, so they come from the same values.
  ActionArgs headers{{"Content-Type", "text/xml; charset=\"utf-8\""},
                     {"SOAPAction", "\"" + gateway.service_type + "#" + std::string(action) + "\""}};
  auto answer = router_http_request(gateway.control_url, "POST", headers, upnp_envelope(action, gateway.service_type, args));
  if (!answer) return Result<std::string>::failure(answer.error());
  // Other statuses are failures, but their body is still used, since a SOAP fault carries the
  // router's error code and reason there.
  if (answer->status != 200) return Result<std::string>::failure(upnp_refusal(answer->status, answer->body));
  return std::move(answer->body);
}

Status upnp_add_port_mapping(const Gateway& gateway, uint16_t port, std::string_view protocol) {
  auto attempt = [&](std::string_view lease) {
    ActionArgs args = mapping_key(port, protocol);
    // The same port number is used outside and inside, leading to this PC's address as the Gateway
    // recorded it.
    args.insert(args.end(), {{"NewInternalPort", std::to_string(port)},
                             {"NewInternalClient", gateway.local_address},
                             {"NewEnabled", "1"},
                             {"NewPortMappingDescription", std::string(kMappingDescription)},
                             {"NewLeaseDuration", std::string(lease)}});
    return upnp_action_call(gateway, "AddPortMapping", args);
  };
  // Some routers take only permanent mappings: the first refusal is forgotten.
  if (attempt("86400")) return Status::success();
  // Runs after any failure of the one-day lease, a time-out included, so a silent router is waited
  // for twice. The caller sees only this second error.
  auto second = attempt("0");
  return second ? Status::success() : Status::failure(second.error());
}

Status upnp_delete_port_mapping(const Gateway& gateway, uint16_t port, std::string_view protocol) {
  auto answer = upnp_action_call(gateway, "DeletePortMapping", mapping_key(port, protocol));
  return answer ? Status::success() : Status::failure(answer.error());
}

bool upnp_get_mapping(const Gateway& gateway, uint16_t port, std::string_view protocol) {
  auto answer = upnp_action_call(gateway, "GetSpecificPortMappingEntry", mapping_key(port, protocol));
  // True only when the entry leads to this PC. A mapping held by another PC, a refusal and a
  // failed request all give false.
  return answer && xml_element_text(*answer, "NewInternalClient") == gateway.local_address;
}

Result<std::string> upnp_external_ip(const Gateway& gateway) {
  auto answer = upnp_action_call(gateway, "GetExternalIPAddress", {});
  if (!answer) return answer;
  auto address = xml_element_text(*answer, "NewExternalIPAddress");
  // An empty element counts as a failure too, so a successful result holds some text.
  if (!address || address->empty()) return Result<std::string>::failure("the router gave no internet address");
  return std::move(*address);
}

Result<Gateway> upnp_discover(milliseconds time_limit) {
  Ipv4 outgoing{0, 0, 0, 0};
  // The connected probe sends nothing; it shows which local address the system would go out from.
  // Binding the search socket to it keeps the multicast on that interface when the PC has several.
  if (auto probe = platform::UdpSocket::bind({{0, 0, 0, 0}, 0}); probe && probe.value().connect({{192, 0, 2, 1}, 9})) {
    if (auto local = probe->local_endpoint()) outgoing = local->address;
  }
  auto opened = platform::UdpSocket::bind({outgoing, 0});
  // If that address can't be bound, the search still goes out from whichever interface the system
  // picks.
  if (!opened) opened = platform::UdpSocket::bind({{0, 0, 0, 0}, 0});
  if (!opened) return Result<Gateway>::failure(opened.error());
  platform::UdpSocket socket = std::move(opened).value();
  bool timeout_set = socket.set_read_timeout(kSearchReadTimeout);
  Ipv4Endpoint destination = ssdp_destination();
  // One request per target, because a device answers only a search for something it offers.
  for (std::string_view target : kSearchTargets) socket.send_to(ssdp_search_request(target), destination);

  auto deadline = Clock::now() + time_limit;
  std::set<std::string> seen;
  std::vector<char> buffer(kDatagramBuffer);
  for (;;) {
    auto left = wait_left_until(deadline, Clock::now());
    if (left.count() <= 0) return Result<Gateway>::failure(std::string(kNoRouter));
    if (!timeout_set && !socket.wait_readable(std::min(left, kSearchReadTimeout))) continue;
    auto received = socket.receive(buffer);
    if (!received) continue;
    auto location = ssdp_location(std::string_view(buffer.data(), received->size));
    // A router may answer several searches with the same location. It is noted before the fetch,
    // so a location that failed isn't tried again in this search.
    if (!location || !seen.insert(*location).second) continue;
    auto url = router_url_parse(*location);
    if (!url || ipv4_text(received->sender.address) != url->host) continue;
    // The fetch has its own limits, and the search deadline isn't looked at until it returns, so a
    // search can outlast its time limit.
    auto description = router_http_request(*location, "GET", {}, "");
    if (!description || description->status != 200) continue;
    // A description without a usable service isn't an error: the loop waits for another device
    // until the time is up.
    if (auto gateway = gateway_of_description(*url, description->body, description->local_address)) return *gateway;
  }
}

}  // namespace tarn::desktop
