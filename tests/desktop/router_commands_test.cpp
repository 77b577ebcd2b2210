/*
 * Runs the internet_info and internet_port commands against a fake router on the loopback and
 * compares their JSON replies. internet_info searches for a router on each call and remembers the
 * one it finds; internet_port then opens or closes the port on that remembered router without a
 * new search. Two info calls made at once must take turns. The last test sends the same commands
 * through the command runner.
 */
#include <gtest/gtest.h>

#include <thread>

#include "desktop/commands.hpp"
#include "desktop/net_facts.hpp"
#include "desktop/router.hpp"
#include "fakes/fake_router.hpp"
#include "platform/thread.hpp"
#include "support/command_call.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"

namespace tarn::desktop {
namespace {

using fakes::FakeRouter;
using testing::call_command;
using std::chrono::milliseconds;

constexpr const char* kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";

TEST(RouterCommands, ReachableRule) {
  std::pair<const char*, bool> cases[] = {{"100.64.12.34", false}, {"192.168.0.5", false}, {"10.1.1.1", false},
                                          {"172.31.0.1", false},   {"203.0.113.7", true},  {"169.254.3.4", true},
                                          {"fe80::1", true},       {"", true}};
  for (const auto& [address, reachable] : cases) EXPECT_EQ(external_reachable(address), reachable) << address;
}

// Gives each test a router that reports a public address, has the port mapped to this PC, accepts
// a new mapping and refuses to delete one. Tests replace single actions where they need another
// outcome.
class RouterCommandsOnFake : public ::testing::Test {
 protected:
  RouterCommandsOnFake() {
    router.set_description(FakeRouter::description({{kIp1, "/ctl/IPConn"}}, nullptr, "Fake Box"));
    router.set_action("GetExternalIPAddress", [](const std::string&) {
      return FakeRouter::soap_ok("GetExternalIPAddress", "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>");
    });
    router.set_action("GetSpecificPortMappingEntry", [](const std::string&) {
      return FakeRouter::soap_ok("GetSpecificPortMappingEntry", "<NewInternalClient>127.0.0.1</NewInternalClient>");
    });
    router.set_action("AddPortMapping", [](const std::string&) { return FakeRouter::soap_ok("AddPortMapping", ""); });
    router.set_action("DeletePortMapping", [](const std::string&) {
      return FakeRouter::soap_fault(500, "714", "NoSuchEntryInArray");
    });
  }
  // Has to be declared before ssdp, whose initializer asks it for its address. Destruction runs in
  // reverse, so the variable is restored before the router goes away.
  FakeRouter router;
  testing::ScopedEnv ssdp{"TARN_SSDP_ADDRESS", router.ssdp_address()};
};

TEST_F(RouterCommandsOnFake, InfoSearchesAlwaysAndPortUsesTheCache) {
  Json info = call_command(commands::internet_info, std::nullopt);
  EXPECT_EQ(info, (Json{{"upnp", true}, {"router", "Fake Box"}, {"external", "203.0.113.7"}, {"externalError", nullptr},
                        {"reachable", true}, {"open", true}, {"local", "127.0.0.1"}, {"port", 16010}}));
  call_command(commands::internet_info, std::nullopt);
  // Two calls with three search targets each make six datagrams.
  EXPECT_EQ(router.searches().size(), 6u);  // every internet_info searches

  EXPECT_EQ(call_command(commands::internet_port, std::nullopt, {{"open", true}}),
            (Json{{"ok", true}, {"open", true}, {"local", "127.0.0.1"}, {"port", 16010}}));
  // The fixture's delete handler answers with fault 714, and its code and text must reach the
  // user's message.
  EXPECT_EQ(call_command(commands::internet_port, std::nullopt, {{"open", false}}),
            testing::failure("Couldn't close port 16010: the router refused (500 714: NoSuchEntryInArray)"));
  EXPECT_EQ(router.searches().size(), 6u);  // the port used the cached router

  // A failed search keeps the router found before.
  router.set_ssdp([](const std::string&) { return std::vector<std::string>{}; });
  // With no router connection to take it from, the local address now comes from local_ipv4.
  Json lost = call_command(commands::internet_info, std::nullopt);
  auto local = local_ipv4();
  EXPECT_EQ(lost, (Json{{"upnp", false}, {"error", std::string(kNoRouter)}, {"local", local ? Json(*local) : Json(nullptr)},
                        {"port", 16010}}));
  // Opening still works because the remembered router is used, and it keeps answering HTTP
  // although it ignores searches.
  EXPECT_EQ(call_command(commands::internet_port, std::nullopt, {{"open", true}})["ok"], true);
}

// The router accepts the request but leaves the address element out. "reachable" must then be
// false, although external_reachable would say true for empty text, and a fault on the mapping
// query means not open.
TEST_F(RouterCommandsOnFake, AnswerWithoutAnInternetAddress) {
  router.set_action("GetExternalIPAddress", [](const std::string&) { return FakeRouter::soap_ok("GetExternalIPAddress", ""); });
  router.set_action("GetSpecificPortMappingEntry",
                    [](const std::string&) { return FakeRouter::soap_fault(500, "714", "NoSuchEntryInArray"); });
  Json info = call_command(commands::internet_info, std::nullopt);
  EXPECT_EQ(info["external"], nullptr);
  EXPECT_EQ(info["externalError"], "the router gave no internet address");
  EXPECT_EQ(info["reachable"], false);
  EXPECT_EQ(info["open"], false);
}

TEST_F(RouterCommandsOnFake, TwoInfosAtOnceSearchOneAfterTheOther) {
  // The slow description keeps the first call busy for 400 ms, long enough for an overlapping
  // search to show in the recorded times.
  router.set_description(FakeRouter::description({{kIp1, "/ctl/IPConn"}}), milliseconds(400));
  std::thread first([] {
    platform::name_this_thread("tarn-test-info");
    call_command(commands::internet_info, std::nullopt);
  });
  std::thread second([] {
    platform::name_this_thread("tarn-test-info");
    call_command(commands::internet_info, std::nullopt);
  });
  // Both calls must be done before the recorded lists are read.
  first.join();
  second.join();
  auto searches = router.searches();
  auto fetched = router.description_times();
  // Searches 0 to 2 belong to the first call and 3 to 5 to the second, so index 3 below is the
  // start of the second search.
  ASSERT_EQ(searches.size(), 6u);
  ASSERT_EQ(fetched.size(), 2u);
  // The second search's datagrams come only after the first fetch was answered.
  EXPECT_GE(searches[3].at, fetched[0] + milliseconds(400));
}

TEST_F(RouterCommandsOnFake, ThroughTheCommandRunner) {
  auto info = testing::run_invoke({"internet_info"}, {{"TARN_SSDP_ADDRESS", router.ssdp_address()}});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(Json::parse(info.out)["router"], "Fake Box");
  // Arguments travel as JSON text here, and the reply is read back from the command's output.
  auto port = testing::run_invoke({"internet_port", R"({"open":true})"}, {{"TARN_SSDP_ADDRESS", router.ssdp_address()}});
  ASSERT_EQ(port.exit_code, 0) << port.err;
  EXPECT_EQ(Json::parse(port.out), (Json{{"ok", true}, {"open", true}, {"local", "127.0.0.1"}, {"port", 16010}}));
}

}  // namespace
}  // namespace tarn::desktop
