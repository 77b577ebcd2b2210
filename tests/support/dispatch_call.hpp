// One call through the dispatcher, as the window makes it, waited for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/dispatcher.hpp"

namespace tarn::testing {

struct Answered {
  bool dispatched = false;
  bool refused = false;
  Json answer;
  std::string refusal;
};

// Dispatches one call and waits for its answer or refusal.
inline Answered call(const ManagedState& state, const std::string& name, Json args) {
  using namespace std::chrono_literals;
  auto promise = std::make_shared<std::promise<Answered>>();
  auto future = promise->get_future();
  Reply reply{[promise](Json a) { promise->set_value({true, false, std::move(a), {}}); },
              [promise](std::string r) { promise->set_value({true, true, nullptr, std::move(r)}); }};
  if (!dispatch_command(state, {name, std::move(args), std::move(reply)})) return {};
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << name << " was not answered";
    return {};
  }
  return future.get();
}

}  // namespace tarn::testing
