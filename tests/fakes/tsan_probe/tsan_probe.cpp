// tarn-tsan-probe: shows that the thread-sanitized run still reports a race
// with one side in a fake server's handler, whatever the request went through
// in the HTTP library first (a plain request, a range, form parts). In each
// case a handler and a thread of ours add one to the same int with nothing
// ordering the two; expect_races.sh runs it under the run's suppressions and
// fails unless every case's int is named in a report. A suppression broad
// enough to hide races in handlers (where tests touch the launcher's own
// objects) makes it fail.
//
// Exits 0 when every case ran (the sanitizer then exits with its own status
// if it reported), 2 when one could not be run.
#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "fakes/fake_server.hpp"

namespace {

using namespace std::chrono_literals;
using tarn::fakes::FakeRequest;
using tarn::fakes::FakeResponse;
using tarn::fakes::FakeServer;

// One int per case, so that each race is its own report, named by its int.
int race_in_plain_handler = 0;
int race_in_range_handler = 0;
int race_in_form_handler = 0;

// The add of each case in code of its own: the sanitizer reports a race once
// per pair of stacks, and one shared add would be one report for all cases.
template <int* Shared>
[[gnu::noinline]] void add_one() {
  ++*Shared;
}

struct Case {
  const char* path;
  void (*add)();
  // Sends the request to CLIENT: true when it was answered.
  bool (*send)(httplib::Client& client, const char* path);
  // Set by the handler once it has added its one. Relaxed on purpose: the
  // sanitizer orders nothing by it, so the handler's add and ours stay
  // unordered, as a race in a test would be.
  std::atomic<bool> handled = false;
};

bool send_plain(httplib::Client& client, const char* path) { return static_cast<bool>(client.Get(path)); }

bool send_range(httplib::Client& client, const char* path) {
  return static_cast<bool>(client.Get(path, {{"Range", "bytes=0-1,3-"}}));
}

bool send_form(httplib::Client& client, const char* path) {
  httplib::MultipartFormDataItems parts = {{"name", "Ardent", "", ""}, {"file", "bytes", "map.zip", "application/zip"}};
  return static_cast<bool>(client.Post(path, parts));
}

// Runs one case: true when both sides added their one.
bool run_case(FakeServer& server, Case& c) {
  auto handler = [&c](const FakeRequest&) {
    c.add();
    c.handled.store(true, std::memory_order_relaxed);
    return FakeResponse::text(200, "ok", "text/plain");
  };
  server.on("GET", c.path, handler);
  server.on("POST", c.path, handler);
  // Started before the request, so that nothing the request does orders it.
  std::atomic<bool> stop = false;
  std::atomic<bool> added = false;
  std::thread racer([&] {
    pthread_setname_np(pthread_self(), "probe-racer");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!c.handled.load(std::memory_order_relaxed)) {
      if (stop.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::yield();
    }
    c.add();
    added.store(true, std::memory_order_relaxed);
  });
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60, 0);
  const bool answered = c.send(client, c.path);
  if (!answered) stop.store(true, std::memory_order_relaxed);
  racer.join();
  return answered && added.load(std::memory_order_relaxed);
}

}  // namespace

int main() {
  FakeServer server;
  Case cases[] = {
      {"/plain", &add_one<&race_in_plain_handler>, &send_plain},
      {"/range", &add_one<&race_in_range_handler>, &send_range},
      {"/form", &add_one<&race_in_form_handler>, &send_form},
  };
  for (Case& c : cases) {
    if (!run_case(server, c)) {
      std::fprintf(stderr, "tarn-tsan-probe: the case %s did not run\n", c.path);
      return 2;
    }
  }
  return 0;
}
