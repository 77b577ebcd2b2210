// Any bytes as a router's HTTP answer: status and (chunked) body, then the
// body as a device description (service choice, control address, name) and
// as an action's answer (fault texts and the elements the actions read).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/upnp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto answer = tarn::desktop::read_router_answer(raw);
  if (!answer) return 0;
  const std::string& body = answer->body;
  tarn::desktop::RouterUrl location{"192.168.1.1", 5000, "/rootDesc.xml"};
  // Without a URLBase the control address is always an http:// address (a
  // URLBase is taken as the router wrote it).
  auto gateway = tarn::desktop::gateway_of_description(location, body, "192.168.1.20");
  if (gateway && !tarn::desktop::xml_element_text(body, "URLBase") && gateway->control_url.rfind("http://", 0) != 0)
    std::abort();
  tarn::desktop::upnp_refusal(answer->status, body);
  for (const char* name : {"NewExternalIPAddress", "NewInternalClient", "friendlyName", "URLBase"})
    tarn::desktop::xml_element_text(body, name);
  return 0;
}
