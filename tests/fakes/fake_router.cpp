/*
 * Plays a router's two sides at once: a UDP socket served by a thread of its own, and an HTTP
 * server that calls back into the same state. A client's search is answered by the SSDP script, a
 * GET by the description, and any other request by the script stored for its action. The test's
 * thread swaps scripts and reads the logs under the one mutex, and scripts are copied out under it
 * and run after it is released. The static helpers build the texts that such scripts return.
 */
#include "fakes/fake_router.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tarn::fakes {

// Both servers' callbacks keep a plain pointer to this, so it must outlive them. The mutex guards
// the scripts, the description and the logs; the socket and its port are set before the responder
// starts.
struct FakeRouter::Impl {
  mutable std::mutex mutex;
  SsdpScript ssdp;
  std::string description;
  std::chrono::milliseconds description_hold{0};
  std::map<std::string, ActionScript> actions;
  std::vector<Datagram> searches;
  std::vector<std::chrono::steady_clock::time_point> description_times;
  std::unique_ptr<FakeRawServer> http;
  int udp = -1;
  uint16_t udp_port = 0;
  std::atomic<bool> stopping{false};
  std::thread responder;  // owned: joined by the destructor

  // Takes the name between '#' and the closing quote: a header value of
  // "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping" gives AddPortMapping. A
  // request without such a header, like a plain GET, gives an empty string. The header name is
  // matched in exactly this spelling.
  static std::string action_of(const std::string& request) {
    auto at = request.find("SOAPAction: \"");
    if (at == std::string::npos) return "";
    auto hash = request.find('#', at);
    auto end = request.find('"', hash);
    if (hash == std::string::npos || end == std::string::npos) return "";
    return request.substr(hash + 1, end - hash - 1);
  }

  RawReply serve(const std::string& request) {
    // The path is not looked at: a GET of any path gets the description.
    if (request.rfind("GET ", 0) == 0) {
      std::lock_guard lock(mutex);
      // Taken before the reply is handed back, so the time does not include description_hold.
      description_times.push_back(std::chrono::steady_clock::now());
      return {raw_head("200 OK", {"Content-Type: text/xml"}) + description, description_hold};
    }
    ActionScript script;
    {
      std::lock_guard lock(mutex);
      auto it = actions.find(action_of(request));
      // Copied so that the script runs without the mutex; it may then call the router's own
      // setters and getters without a deadlock.
      if (it != actions.end()) script = it->second;
    }
    // An action with no script is refused with UPnP error 401, which is carried inside the fault;
    // the HTTP status is 500.
    if (!script) return soap_fault(500, "401", "Invalid Action");
    return script(request);
  }

  void respond_loop() {
    pthread_setname_np(pthread_self(), "fake-router");
    char buffer[4096];
    while (!stopping) {
      pollfd p{udp, POLLIN, 0};
      // The 20 ms limit lets the loop see the stopping flag when no search arrives.
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t n = ::recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) continue;
      std::string search(buffer, static_cast<size_t>(n));
      SsdpScript script;
      {
        std::lock_guard lock(mutex);
        // Logged before the script runs, so a search that gets no answer is recorded too.
        searches.push_back({search, std::chrono::steady_clock::now()});
        script = ssdp;
      }
      for (const std::string& answer : script(search))
        ::sendto(udp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }
};

FakeRouter::FakeRouter() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  // Made first, because location() asks this server for its URL. No description is set yet, so
  // until set_description() a GET gets an empty body.
  impl_->http = std::make_unique<FakeRawServer>([impl](const std::string& request) { return impl->serve(request); });
  std::string location = this->location();
  impl_->ssdp = [location](const std::string& search) {
    auto st = search.find("ST: ");
    std::string target = st == std::string::npos ? "" : search.substr(st + 4, search.find("\r\n", st) - st - 4);
    return std::vector<std::string>{ssdp_answer(location, target)};
  };
  impl_->udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in the address is zero, so the system picks a free one, and getsockname() reads back
  // which it was.
  if (impl_->udp < 0 || ::bind(impl_->udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(impl_->udp, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("fake router: no UDP port on 127.0.0.1");
  impl_->udp_port = ntohs(address.sin_port);
  // Started last, since the loop uses the socket and the script at once.
  impl_->responder = std::thread([impl] { impl->respond_loop(); });
}

FakeRouter::~FakeRouter() {
  impl_->stopping = true;
  // Joined before the socket is closed, so the thread cannot poll or read a descriptor that is
  // closed or already reused.
  impl_->responder.join();
  ::close(impl_->udp);
  // Ended here while the state that its callback uses still exists.
  impl_->http.reset();
}

uint16_t FakeRouter::ssdp_port() const { return impl_->udp_port; }
std::string FakeRouter::ssdp_address() const { return "127.0.0.1:" + std::to_string(impl_->udp_port); }
std::string FakeRouter::http_url() const { return impl_->http->url(); }
std::string FakeRouter::location() const { return http_url() + "/rootDesc.xml"; }

// Takes effect from the next search; one being answered keeps its copy of the old script. A script
// that returns an empty list makes the router silent.
void FakeRouter::set_ssdp(SsdpScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->ssdp = std::move(script);
}

void FakeRouter::set_description(std::string xml, std::chrono::milliseconds hold) {
  std::lock_guard lock(impl_->mutex);
  impl_->description = std::move(xml);
  impl_->description_hold = hold;
}

void FakeRouter::set_action(const std::string& action, ActionScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->actions[action] = std::move(script);
}

std::vector<FakeRouter::Datagram> FakeRouter::searches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->searches;
}

std::vector<std::string> FakeRouter::requests() const { return impl_->http->requests(); }

// Picks from a snapshot of the HTTP log by the same parsing that chooses the script, so refused
// actions are found as well.
std::vector<std::string> FakeRouter::requests_of(const std::string& action) const {
  std::vector<std::string> out;
  for (const auto& request : requests())
    if (Impl::action_of(request) == action) out.push_back(request);
  return out;
}

std::vector<std::chrono::steady_clock::time_point> FakeRouter::description_times() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->description_times;
}

std::string FakeRouter::ssdp_answer(const std::string& location, const std::string& st) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st + "\r\nUSN: uuid:fake-router::" + st +
         "\r\nEXT:\r\nSERVER: Fake/1.0 UPnP/1.1 FakeRouter/1.0\r\nLOCATION: " + location + "\r\n\r\n";
}

// Texts are pasted in unescaped, so a caller must write an ampersand as an entity to get
// well-formed XML. A null URL_BASE leaves the element out, while a pointer to an empty string
// writes it empty.
std::string FakeRouter::description(const std::vector<std::pair<std::string, std::string>>& services,
                                    const std::string* url_base, const std::string& friendly_name) {
  std::string xml = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">";
  if (url_base) xml += "<URLBase>" + *url_base + "</URLBase>";
  xml += "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>";
  if (!friendly_name.empty()) xml += "<friendlyName>" + friendly_name + "</friendlyName>";
  xml += "<serviceList>";
  for (const auto& [type, control] : services) {
    xml += "<service><serviceType>" + type + "</serviceType><serviceId>urn:upnp-org:serviceId:x</serviceId>";
    // A service with an empty control URL is still listed, but without the element.
    if (!control.empty()) xml += "<controlURL>" + control + "</controlURL>";
    xml += "</service>";
  }
  return xml + "</serviceList></device></root>\r\n";
}

// The response is always in the WANIPConnection:1 namespace, whichever service the request named.
// ELEMENTS goes in as it is.
RawReply FakeRouter::soap_ok(const std::string& action, const std::string& elements) {
  std::string body = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
                     action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + elements + "</u:" +
                     action + "Response></s:Body></s:Envelope>\r\n";
  return {raw_head("200 OK", {"Content-Type: text/xml", "Content-Length: " + std::to_string(body.size())}) + body};
}

// STATUS is the HTTP status and CODE the UPnP error inside the body; the two are independent. The
// reason phrase stays the same for each status.
RawReply FakeRouter::soap_fault(int status, const std::string& code, const std::string& description) {
  std::string body = "<s:Envelope><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                     "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" + code +
                     "</errorCode><errorDescription>" + description +
                     "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
  return {raw_head(std::to_string(status) + " Internal Server Error", {"Content-Length: " + std::to_string(body.size())}) + body};
}

}  // namespace tarn::fakes
