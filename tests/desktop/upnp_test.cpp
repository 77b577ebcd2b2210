/*
 * Tests the router client from its text parsers up to complete exchanges. The first tests feed
 * fixed text to the parsers for URLs, search answers, HTTP answers, XML and device descriptions.
 * The later ones talk to fake servers on the loopback: a search yields a LOCATION, its description
 * yields a Gateway, and the port actions post SOAP requests to that gateway's control address.
 * Loopback routers are accepted only while the TARN_SSDP_ADDRESS override is in force, so the
 * fixture sets it for those tests.
 */
#include <gtest/gtest.h>

#include "desktop/upnp.hpp"
#include "fakes/fake_router.hpp"
#include "support/scoped_env.hpp"
#include "support/threads.hpp"

namespace tarn::desktop {
namespace {

using fakes::FakeRawServer;
using fakes::FakeRouter;
using fakes::RawReply;
using std::chrono::milliseconds;

// The service types a description may offer. WANIPConnection:2 is chosen over :1 wherever each
// stands in the document, and the PPP service serves when it is the only one.
constexpr const char* kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kIp2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
constexpr const char* kPpp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// The port defaults to 80 and the path to "/". A colon after the first slash belongs to the path,
// so "/a?b=c:d" stays whole. Port 0 parses, but an empty port, 65536 and an empty host do not, and
// the scheme must be lowercase "http".
TEST(RouterUrl, ParsesHostPortAndPath) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", true, "192.168.1.1", 5000, "/rootDesc.xml"},
      {"http://192.168.1.1", true, "192.168.1.1", 80, "/"},
      {"http://192.168.1.1/a?b=c:d", true, "192.168.1.1", 80, "/a?b=c:d"},
      {"http://router.lan:0/", true, "router.lan", 0, "/"},
      {"http://192.168.1.1:/x", false, "", 0, ""},
      {"http://192.168.1.1:65536/x", false, "", 0, ""},
      {"http://:80/x", false, "", 0, ""},
      {"https://192.168.1.1/x", false, "", 0, ""},
      {"HTTP://192.168.1.1/x", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto url = router_url_parse(c.text);
    ASSERT_EQ(url.has_value(), c.ok) << c.text;
    // A refused URL has no parts to compare.
    if (!url) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

// The header name is matched without regard to case and with spaces around it allowed, but in
// full, so "LOCATIONS" does not count. Lines may end with or without a carriage return, and the
// first match wins over later ones.
TEST(SsdpAnswer, LocationFromTheFirstLocationLine) {
  std::pair<std::string, std::optional<std::string>> cases[] = {
      {"HTTP/1.1 200 OK\r\nST: x\r\nLOCATION: http://10.0.0.1:1/d.xml \r\nLocation: http://10.0.0.2/\r\n\r\n",
       "http://10.0.0.1:1/d.xml"},
      {"HTTP/1.1 200 OK\nlocation:http://10.0.0.1/\n", "http://10.0.0.1/"},
      {" Location :  http://10.0.0.3/ ", "http://10.0.0.3/"},
      {"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", std::nullopt},
      {"LOCATIONS: http://10.0.0.1/\r\n", std::nullopt},
  };
  for (const auto& [datagram, location] : cases) EXPECT_EQ(ssdp_location(datagram), location) << datagram;
}

// A broken chunked body is not an error: the chunks read in full are kept and the rest is dropped.
// With a chunk of 4 followed by one that claims 9 but brings 3, the body is "abcd". The size
// 10000000000000000 is hexadecimal for 2 to the 64th, one more than 64 bits can hold, and ends the
// body just as "zz" does. Lacking the blank line after the headers or a status that fits 16 bits,
// however, fails the whole answer.
TEST(RouterAnswerText, StatusBodyAndChunks) {
  struct Case {
    std::string raw;
    // Empty means that reading is expected to fail.
    std::optional<uint16_t> status;
    // Holds the body when a status is given and the error text otherwise.
    std::string body_or_error;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200, "hi"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked \r\n\r\n4;x=1\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n", 200, "abcdefg"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n4\r\nabcd\r\n9\r\nefg", 200, "abcd"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n10000000000000000\r\nx", 200, ""},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nabc", 200, ""},
      // Chunk sizes count raw bytes: a two-byte character split across chunks survives.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\na\xC3\r\n2\r\n\xA9" "b\r\n0\r\n\r\n", 200,
       "a\xC3\xA9" "b"},
      {"HTTP/1.1 500 Internal\r\n\r\n<x/>", 500, "<x/>"},
      {"HTTP/1.1 200 OK\r\nX: y\r\n", std::nullopt, "the router's answer was cut short"},
      {"HTTP/1.1 OK\r\n\r\n", std::nullopt, "the router's answer has no status"},
      {"HTTP/1.1 70000 Big\r\n\r\n", std::nullopt, "the router's answer has no status"},
      {"\r\n\r\n", std::nullopt, "the router's answer has no status"},
  };
  for (const auto& c : cases) {
    auto answer = read_router_answer(c.raw);
    // Stops on a mismatch, so the branches below read only the side of the result that exists.
    ASSERT_EQ(answer.ok(), c.status.has_value()) << c.raw;
    if (answer) {
      EXPECT_EQ(answer->status, *c.status) << c.raw;
      EXPECT_EQ(answer->body, c.body_or_error) << c.raw;
    } else {
      EXPECT_EQ(answer.error(), c.body_or_error) << c.raw;
    }
  }
}

// The opening tag must match letter for letter, so an attribute, a prefix or another case hides
// the element. The first complete pair wins and its text is trimmed, but entities such as &amp;
// stay as written. An empty element gives empty text, which differs from no element at all.
TEST(XmlElement, ExactTagsTrimmedNothingUnescaped) {
  std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"<a><b> x &amp; y </b></a>", "b", "x &amp; y"},
      {"<b>1</b><b>2</b>", "b", "1"},
      {"<b attr=\"1\">x</b>", "b", std::nullopt},
      {"<u:b>x</u:b>", "b", std::nullopt},
      {"<B>x</B>", "b", std::nullopt},
      {"<b>x", "b", std::nullopt},
      {"</b><b>", "b", std::nullopt},
      {"<b></b>", "b", ""},
  };
  for (const auto& [text, name, value] : cases) EXPECT_EQ(xml_element_text(text, name), value) << text;
}

TEST(Description, ServiceChoiceAndControlAddress) {
  RouterUrl location{"192.168.1.1", 5000, "/desc/root.xml"};
  // Joining must leave exactly one slash, whether or not the control path starts with one.
  std::string slash_base = "http://192.168.1.1:49000/";
  // An empty base is still a base: it is put in front as it is, so "/c" stays "/c" instead of
  // gaining the location's host.
  std::string empty_base;
  // The choice of service comes before the look at its control address. When the preferred :2
  // service has none, the search does not fall back to the :1 service beside it, and no gateway
  // results.
  struct Case {
    std::string name, xml;
    // Both are empty when no gateway is expected.
    std::optional<std::string> control, type;
  } cases[] = {
      {"ip2 preferred over an earlier ip1", FakeRouter::description({{kIp1, "/ip1"}, {kIp2, "/ip2"}}),
       "http://192.168.1.1:5000/ip2", kIp2},
      {"only ppp", FakeRouter::description({{kPpp1, "/ppp"}}), "http://192.168.1.1:5000/ppp", kPpp1},
      {"base with slash, absolute path", FakeRouter::description({{kIp1, "/ctl/IPConn"}}, &slash_base),
       "http://192.168.1.1:49000/ctl/IPConn", kIp1},
      {"base with slash, relative path", FakeRouter::description({{kIp1, "ctl/IPConn"}}, &slash_base),
       "http://192.168.1.1:49000/ctl/IPConn", kIp1},
      {"empty base counts", FakeRouter::description({{kIp1, "/c"}}, &empty_base), "/c", kIp1},
      {"full control address", FakeRouter::description({{kIp1, "http://192.168.1.9/c"}}), "http://192.168.1.9/c", kIp1},
      {"blank control address", FakeRouter::description({{kIp1, " "}}), "http://192.168.1.1:5000/", kIp1},
      {"no control address gives the device up", FakeRouter::description({{kIp2, ""}, {kIp1, "/ip1"}}), std::nullopt,
       std::nullopt},
      {"no known service", FakeRouter::description({{"urn:x", "/x"}}), std::nullopt, std::nullopt},
      {"unclosed service", "<service><serviceType>" + std::string(kIp1) + "</serviceType><controlURL>/c</controlURL>",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto gateway = gateway_of_description(location, c.xml, "192.168.1.20");
    // Has to stop the test on a mismatch, since the code below reads both optionals.
    ASSERT_EQ(gateway.has_value(), c.control.has_value()) << c.name;
    if (!gateway) continue;
    EXPECT_EQ(gateway->control_url, *c.control) << c.name;
    EXPECT_EQ(gateway->service_type, *c.type) << c.name;
    // The local address is passed through unchanged; it is not found in the description.
    EXPECT_EQ(gateway->local_address, "192.168.1.20");
  }
  // The spaces around the name are there to be trimmed.
  auto named = gateway_of_description(location, FakeRouter::description({{kIp1, "/c"}}, nullptr, " Home Box "), "");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->friendly_name, "Home Box");
}

// The envelope is compared byte for byte. Arguments keep the order given, an empty one is written
// as an opening and a closing tag, and the characters & < > and the double quote are escaped while
// the apostrophe is not.
TEST(SoapAction, EnvelopeBytesAndRefusalTexts) {
  EXPECT_EQ(upnp_envelope("AddPortMapping", kIp1, {{"NewRemoteHost", ""}, {"NewPortMappingDescription", "a&b<c>d\"e'f"}}),
            "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
            "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
            "<NewPortMappingDescription>a&amp;b&lt;c&gt;d&quot;e'f</NewPortMappingDescription></u:AddPortMapping>"
            "</s:Body></s:Envelope>\r\n");
  // The code and the reason come from the fault body. When it holds neither, "?" and "no reason
  // given" take their places, but the HTTP status is still shown.
  EXPECT_EQ(upnp_refusal(500, "<errorCode>718</errorCode><errorDescription>ConflictInMappingEntry</errorDescription>"),
            "the router refused (500 718: ConflictInMappingEntry)");
  EXPECT_EQ(upnp_refusal(401, ""), "the router refused (401 ?: no reason given)");
}

// Requests go to local addresses only. Public addresses, the shared 100.64 range and host names
// are refused with the host in the message, while a wrong scheme is reported as no router address
// at all.
TEST(RouterHttp, OnlyLocalRangesAreSpokenTo) {
  std::pair<const char*, const char*> cases[] = {
      {"http://8.8.8.8/x", "the router's address isn't on this network: 8.8.8.8"},
      {"http://100.64.0.1/x", "the router's address isn't on this network: 100.64.0.1"},
      {"http://router.lan/x", "the router's address isn't on this network: router.lan"},
      {"http://127.0.0.1:9/x", "the router's address isn't on this network: 127.0.0.1"},  // no loopback seam
      {"ftp://10.0.0.1/", "not a router address: ftp://10.0.0.1/"},
  };
  testing::ScopedEnv ssdp("TARN_SSDP_ADDRESS", std::nullopt);
  for (const auto& [address, error] : cases) {
    auto answer = router_http_request(address, "GET", {}, "");
    ASSERT_FALSE(answer.ok()) << address;
    EXPECT_EQ(answer.error(), error);
  }
}

// The override does two jobs: it sends searches to the fake and permits requests to the loopback.
// The router is declared first because the variable is built from its address.
class RouterOnLoopback : public ::testing::Test {
 protected:
  FakeRouter router;
  testing::ScopedEnv ssdp{"TARN_SSDP_ADDRESS", router.ssdp_address()};
};

// The bytes of the request are fixed: the Host header carries the port, and a GET states a length
// of 0 although it has no body.
TEST_F(RouterOnLoopback, GetCarriesHostWithPortAndAZeroLength) {
  router.set_description("<root/>");
  auto answer = router_http_request(router.location(), "GET", {}, "");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "<root/>");
  EXPECT_EQ(answer->local_address, "127.0.0.1");
  // Guards the index below.
  ASSERT_EQ(router.requests().size(), 1u);
  // The port is whatever follows the last colon of the fake's URL; the first colon belongs to the
  // scheme.
  EXPECT_EQ(router.requests()[0], "GET /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      router.http_url().substr(router.http_url().rfind(':') + 1) +
                                      "\r\nConnection: close\r\nUser-Agent: Velm64/0.1 UPnP/1.1\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(RouterOnLoopback, ATricklingRouterIsStoppedByTheWholeExchangeLimit) {
  // The pauses of 100 ms are shorter than each of the limits below, so no single wait runs out and
  // only the total can end the exchange.
  FakeRawServer slow([](const std::string&) {
    return RawReply{"HTTP/1.1 200 OK\r\n\r\n" + std::string(1000, 'x'), milliseconds(0), milliseconds(100)};
  });
  // The last value, 1200 ms, covers the whole exchange and is the one the timing checks below
  // expect.
  RouterLimits limits{milliseconds(1000), milliseconds(500), milliseconds(1200)};
  auto start = std::chrono::steady_clock::now();
  auto answer = router_http_request(slow.url() + "/d.xml", "GET", {}, "", limits);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "the router took too long to answer");
  EXPECT_GE(took, milliseconds(1200));
  // Leaves room for a busy machine but is far less than 1000 bytes at this pace would take.
  EXPECT_LT(took, milliseconds(2500));
}

// The limit counts raw bytes, headers included. The head here is 19 bytes, so with a limit of
// 1048576 the body is 1048557 bytes long. Going over the limit cuts the answer short but does not
// make it an error.
TEST_F(RouterOnLoopback, ReadsAtMostOneMebibyte) {
  std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  FakeRawServer big([&](const std::string&) { return RawReply{head + std::string(2 * kRouterAnswerLimit, 'y')}; });
  auto answer = router_http_request(big.url() + "/", "GET", {}, "");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->body.size(), kRouterAnswerLimit - head.size());
}

// One search sends three datagrams that differ only in their ST line. The router answers each with
// the same LOCATION, which must be fetched just once.
TEST_F(RouterOnLoopback, SearchSendsThreeTargetsAndFetchesEachLocationOnce) {
  router.set_description(FakeRouter::description({{kIp1, "/ctl/IPConn"}}, nullptr, "Fake Box"));
  // The first usable gateway is returned; the 3000 ms are an upper bound.
  auto gateway = upnp_discover(milliseconds(3000));
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  EXPECT_EQ(gateway->control_url, router.http_url() + "/ctl/IPConn");
  EXPECT_EQ(gateway->service_type, kIp1);
  EXPECT_EQ(gateway->friendly_name, "Fake Box");
  EXPECT_EQ(gateway->local_address, "127.0.0.1");
  // The first answer can be taken while the router still reads the later searches.
  EXPECT_TRUE(testing::wait_until([&] { return router.searches().size() >= 3; }));
  auto searches = router.searches();
  // Guards the loop below, which reads three entries.
  ASSERT_EQ(searches.size(), 3u);
  const char* targets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                           "urn:schemas-upnp-org:device:InternetGatewayDevice:2", kIp1};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(searches[i].bytes, std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                             "MX: 2\r\nST: ") + targets[i] + "\r\n\r\n");
  EXPECT_EQ(router.requests().size(), 1u);  // three answers, one LOCATION, one fetch
}

TEST_F(RouterOnLoopback, UnusableAnswersAreSkippedUntilTheDeadline) {
  router.set_description(FakeRouter::description({{kIp2, ""}}));  // a service without a control address
  // Same port but another host, so what rules this answer out is that its host differs from the
  // sender's address.
  std::string other_host = "http://127.0.0.2:" + router.http_url().substr(router.http_url().rfind(':') + 1) + "/d.xml";
  // Each search gets four answers: a foreign host, a wrong scheme, one without a LOCATION, and one
  // that is fetched but describes no usable service. None of them may end the search early.
  router.set_ssdp([&](const std::string&) {
    return std::vector<std::string>{FakeRouter::ssdp_answer(other_host),  // sender is not the LOCATION's host
                                    FakeRouter::ssdp_answer("https://127.0.0.1/d.xml"),
                                    "HTTP/1.1 200 OK\r\nST: x\r\n\r\n",
                                    FakeRouter::ssdp_answer(router.location())};
  });
  auto start = std::chrono::steady_clock::now();
  auto gateway = upnp_discover(milliseconds(800));
  ASSERT_FALSE(gateway.ok());
  EXPECT_EQ(gateway.error(), kNoRouter);
  // The search keeps waiting to the end, since a better answer could still come.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(800));
  EXPECT_EQ(router.requests().size(), 1u);  // only the matching LOCATION, once
}

// A wait gives up only once its deadline has come: the time left is rounded
// up to whole milliseconds, never down to none while some is left.
TEST(RouterWait, TheTimeLeftIsRoundedUp) {
  using std::chrono::nanoseconds;
  // Taken once and passed in, so the results do not depend on how fast the test runs.
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    nanoseconds left;
    milliseconds wait;
  } cases[] = {
      {nanoseconds(1), milliseconds(1)},         {nanoseconds(139'793), milliseconds(1)},
      {nanoseconds(999'999), milliseconds(1)},   {milliseconds(1), milliseconds(1)},
      {nanoseconds(1'000'001), milliseconds(2)}, {milliseconds(800), milliseconds(800)},
      {nanoseconds(0), milliseconds(0)},         {nanoseconds(-1), milliseconds(0)},
  };
  for (const auto& c : cases) {
    auto wait = wait_left_until(now + c.left, now);
    EXPECT_EQ(wait, c.wait) << c.left.count() << "ns";
    // The wait is above zero exactly when time is left. Cutting 139'793 ns down to whole
    // milliseconds would give 0 and break this.
    EXPECT_EQ(wait.count() > 0, c.left.count() > 0) << c.left.count() << "ns";
  }
}

// Builds by hand what a search would return, so the action tests need no discovery. The third
// field is the address that mappings will point to.
Gateway fake_gateway(const FakeRouter& router) {
  return Gateway{router.http_url() + "/ctl/IPConn", kIp1, "127.0.0.1", "Fake Box"};
}

// A lease of one day, 86400 seconds, is tried first. When the router answers with fault 725, the
// same mapping is asked for again with a lease of 0, and the call as a whole succeeds.
TEST_F(RouterOnLoopback, PermanentLeaseAfterTheTimedOneIsRefused) {
  router.set_action("AddPortMapping", [](const std::string& request) {
    // Refuses only the timed lease, so success proves that a second, different request was sent.
    if (request.find("<NewLeaseDuration>86400</NewLeaseDuration>") != std::string::npos)
      return FakeRouter::soap_fault(500, "725", "OnlyPermanentLeasesSupported");
    return FakeRouter::soap_ok("AddPortMapping", "");
  });
  EXPECT_TRUE(upnp_add_port_mapping(fake_gateway(router), 16010, "UDP").ok());
  auto posts = router.requests_of("AddPortMapping");
  ASSERT_EQ(posts.size(), 2u);
  // Rebuilt with upnp_envelope, which has its own byte-level test, so this one fixes the
  // arguments, their order and the length header computed from them.
  std::string body = upnp_envelope("AddPortMapping", kIp1,
                                   {{"NewRemoteHost", ""}, {"NewExternalPort", "16010"}, {"NewProtocol", "UDP"},
                                    {"NewInternalPort", "16010"}, {"NewInternalClient", "127.0.0.1"}, {"NewEnabled", "1"},
                                    {"NewPortMappingDescription", "Velmora Kestrune game"}, {"NewLeaseDuration", "86400"}});
  std::string port = router.http_url().substr(router.http_url().rfind(':') + 1);
  EXPECT_EQ(posts[0], "POST /ctl/IPConn HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                          "\r\nConnection: close\r\nUser-Agent: Velm64/0.1 UPnP/1.1\r\nContent-Type: text/xml; "
                          "charset=\"utf-8\"\r\nSOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // Zero is the value that asks for a permanent mapping.
  EXPECT_NE(posts[1].find("<NewLeaseDuration>0</NewLeaseDuration>"), std::string::npos);
}

// Covers how each action reports its result: refusals become error text, a mapping query becomes a
// plain yes or no, and the address query gives either the address or an error.
TEST_F(RouterOnLoopback, ActionOutcomes) {
  Gateway gateway = fake_gateway(router);
  router.set_action("DeletePortMapping", [](const std::string&) { return FakeRouter::soap_fault(500, "718", "ConflictInMappingEntry"); });
  auto deleted = upnp_delete_port_mapping(gateway, 16010, "UDP");
  EXPECT_EQ(deleted.error(), "the router refused (500 718: ConflictInMappingEntry)");

  // This reply has no fault body, so the message falls back to its placeholders.
  router.set_action("AddPortMapping", [](const std::string&) { return RawReply{"HTTP/1.1 401 Unauthorized\r\n\r\n"}; });
  EXPECT_EQ(upnp_add_port_mapping(gateway, 16010, "UDP").error(), "the router refused (401 ?: no reason given)");

  // A mapping counts as open only if it leads to the gateway's local address. One that leads to
  // another PC, or an answer that names no client, reads as not open.
  std::pair<std::string, bool> entries[] = {{"<NewInternalClient>127.0.0.1</NewInternalClient>", true},
                                            {"<NewInternalClient>192.168.1.30</NewInternalClient>", false},
                                            {"", false}};
  for (const auto& [elements, open] : entries) {
    // Replaces the handler of the previous round. The lambda holds its own copy of the text
    // because it stays registered after the round ends.
    router.set_action("GetSpecificPortMappingEntry",
                      [elements = elements](const std::string&) { return FakeRouter::soap_ok("GetSpecificPortMappingEntry", elements); });
    EXPECT_EQ(upnp_get_mapping(gateway, 16010, "UDP"), open) << elements;
  }

  // The second column is the address on success and the error text on failure. An empty element
  // and an absent one lead to the same error.
  std::pair<std::string, std::string> addresses[] = {
      {"<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>", "203.0.113.7"},
      {"<NewExternalIPAddress></NewExternalIPAddress>", "the router gave no internet address"},
      {"", "the router gave no internet address"}};
  for (const auto& [elements, outcome] : addresses) {
    router.set_action("GetExternalIPAddress",
                      [elements = elements](const std::string&) { return FakeRouter::soap_ok("GetExternalIPAddress", elements); });
    auto address = upnp_external_ip(gateway);
    EXPECT_EQ(address ? *address : address.error(), outcome);
  }
}

}  // namespace
}  // namespace tarn::desktop
