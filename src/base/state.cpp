#include "base/state.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tarn {

struct OnlineShared {
  std::mutex mutex;
  OnlineState state;
};

namespace {

// An append at the cap drops the oldest 100 entries at once, not one per append.
template <class T>
void append_capped(std::deque<T>& list, T item, size_t cap) {
  bool was_full = list.size() >= cap;
  list.push_back(std::move(item));
  if (was_full) list.erase(list.begin(), list.begin() + 100);
}

}  // namespace

Json Notice::to_json() const { return Json{{"kind", kind}, {"name", name}, {"text", text}}; }

void OnlineState::add_line(std::string line) { append_capped(lines, hide_secrets(line, hidden), kLinesCap); }

void OnlineState::push_notice(std::string kind, std::string name, std::string text) {
  append_capped(chat, Notice{std::move(kind), hide_secrets(name, hidden), hide_secrets(text, hidden)}, kNoticesCap);
}

void OnlineState::set_notice(std::string text) { notice = hide_secrets(text, hidden); }

void OnlineState::hide(std::string secret) {
  if (secret.empty() || std::find(hidden.begin(), hidden.end(), secret) != hidden.end()) return;
  if (hidden.size() >= kHiddenCap) hidden.erase(hidden.begin());
  hidden.push_back(std::move(secret));
}

Online::Online() : shared_(std::make_shared<OnlineShared>()) {}

Online::Locked::Locked(std::shared_ptr<OnlineShared> shared)
    : shared_(std::move(shared)), lock_(shared_->mutex), state_(&shared_->state) {}

Online::Locked Online::lock() const { return Locked(shared_); }

StatusSink status_line_sink(const Online& online) {
  return [online](const std::string& line) { online.lock()->add_line(line); };
}

}  // namespace tarn
