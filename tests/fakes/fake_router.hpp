// A UPnP router on 127.0.0.1: an SSDP responder (UDP) that answers every
// search with the LOCATION of its description, and its HTTP side on a
// FakeRawServer that serves the description and answers each SOAP action by
// script. Every datagram and request is recorded byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_raw_server.hpp"

namespace tarn::fakes {

class FakeRouter {
 public:
  struct Datagram {
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };
  // What the SSDP side answers to one search datagram (each answer one datagram).
  using SsdpScript = std::function<std::vector<std::string>(const std::string& search)>;
  // What an action answers, given the whole request.
  using ActionScript = std::function<RawReply(const std::string& request)>;

  FakeRouter();
  ~FakeRouter();
  FakeRouter(const FakeRouter&) = delete;
  FakeRouter& operator=(const FakeRouter&) = delete;

  uint16_t ssdp_port() const;
  std::string ssdp_address() const;  // "127.0.0.1:PORT", for TARN_SSDP_ADDRESS
  std::string http_url() const;      // "http://127.0.0.1:PORT"
  std::string location() const;      // http_url() + "/rootDesc.xml"

  // Default: one answer per search with ST copied and LOCATION location().
  void set_ssdp(SsdpScript script);
  void set_description(std::string xml, std::chrono::milliseconds hold = std::chrono::milliseconds(0));
  void set_action(const std::string& action, ActionScript script);

  std::vector<Datagram> searches() const;
  std::vector<std::string> requests() const;  // every HTTP request, in order
  std::vector<std::string> requests_of(const std::string& action) const;  // POSTs naming ACTION
  std::vector<std::chrono::steady_clock::time_point> description_times() const;  // when each GET was answered

  // An SSDP answer naming LOCATION.
  static std::string ssdp_answer(const std::string& location, const std::string& st = "upnp:rootdevice");
  // A description listing (service type, control URL) pairs; URLBASE and NAME when given.
  static std::string description(const std::vector<std::pair<std::string, std::string>>& services,
                                 const std::string* url_base = nullptr, const std::string& friendly_name = "");
  // A 200 answer of ACTION holding ELEMENTS ("<NewExternalIPAddress>...</...>").
  static RawReply soap_ok(const std::string& action, const std::string& elements);
  // A refusal with the UPnP fault's code and description.
  static RawReply soap_fault(int status, const std::string& code, const std::string& description);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::fakes
