#include "base/state.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "platform/thread.hpp"

namespace tarn {

namespace {

struct OwnedThread {
  StopFlag stop;
  std::shared_ptr<std::atomic<bool>> done;
  platform::JoinableThread thread;
};

// Raises every flag first, then waits: the threads end side by side.
void stop_and_join(std::vector<OwnedThread> threads) {
  for (OwnedThread& owned : threads) {
    if (owned.stop) owned.stop->store(true);
  }
  for (OwnedThread& owned : threads) owned.thread.join();
}

}  // namespace

struct OnlineShared {
  std::mutex mutex;
  OnlineState state;
  // Apart from the state's lock: a thread being joined may wait for that one.
  std::mutex threads_mutex;
  std::vector<OwnedThread> threads;

  std::vector<OwnedThread> take_threads() {
    std::lock_guard guard(threads_mutex);
    return std::move(threads);
  }
  // The last handle may be dropped by an owned thread itself, which then lets
  // itself go rather than wait for itself.
  ~OnlineShared() { stop_and_join(take_threads()); }
};

namespace {

// An append at the cap drops the oldest 100 entries at once, not one per append.
template <class T>
void append_capped(std::deque<T>& list, T item, size_t cap) {
  bool was_full = list.size() >= cap;
  list.push_back(std::move(item));
  if (was_full) list.erase(list.begin(), list.begin() + 100);
}

// TEXT cut to at most CAP bytes at a character's start; gives whether it was cut.
bool cut_to(std::string& text, size_t cap) {
  if (text.size() <= cap) return false;
  size_t end = cap;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text.shrink_to_fit();
  return true;
}

// TEXT cut to at most CAP bytes at a character's start, with "…" when cut.
std::string capped(std::string text, size_t cap) {
  if (cut_to(text, cap)) text += "\u2026";
  return text;
}

// TEXT as it may be shown: without the HIDDEN texts, cut to CAP bytes. A
// huge text is cut roughly first, with room for a secret across the cut
// (a token is at most 8 KiB), so hiding never scans megabytes.
std::string shown(std::string text, const std::vector<std::string>& hidden, size_t cap) {
  return capped(hide_secrets(capped(std::move(text), cap + 16 * 1024), hidden), cap);
}

// A NAME as it may be shown: without the HIDDEN texts, its start kept when
// longer than the names' cap, with no "…" added: the page adds its own once.
// Gives whether it was cut.
bool shown_name(std::string& name, const std::vector<std::string>& hidden) {
  const bool rough = cut_to(name, OnlineState::kShownNameCap + 16 * 1024);
  name = hide_secrets(std::move(name), hidden);
  return cut_to(name, OnlineState::kShownNameCap) || rough;
}

// The length of UTF-8 TEXT in UTF-16 units: a character of four bytes is two.
size_t utf16_length(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

Json Notice::to_json() const {
  Json out{{"kind", kind}, {"name", name}, {"text", text}};
  if (name_at) {
    out["name_at"] = *name_at;
    out["name_len"] = name_len;
  }
  if (name_cut) out["name_cut"] = true;
  return out;
}

void OnlineState::add_line(std::string line) {
  append_capped(lines, shown(std::move(line), hidden, kShownTextCap), kLinesCap);
}

void OnlineState::push_notice(std::string kind, std::string name, std::string text) {
  Notice notice{std::move(kind), std::move(name), shown(std::move(text), hidden, kShownTextCap)};
  notice.name_cut = shown_name(notice.name, hidden);
  append_capped(chat, std::move(notice), kNoticesCap);
}

// The parts are made showable one by one, so the mark stays on the name
// whatever hiding a secret takes out around it; the text keeps at most
// kShownTextCap bytes besides the name's own. A secret that only the
// parts joined show (split across a border) is hidden from the whole
// line, which then goes unmarked.
void OnlineState::push_named_notice(std::string kind, std::string before, std::string name, std::string after) {
  before = shown(std::move(before), hidden, kShownTextCap / 2);
  after = shown(std::move(after), hidden, kShownTextCap / 2);
  Notice notice{std::move(kind), "", std::move(before)};
  notice.name_cut = shown_name(name, hidden);
  notice.name_at = utf16_length(notice.text);
  notice.name_len = utf16_length(name);
  notice.text += name;
  notice.text += after;
  if (std::string whole = hide_secrets(notice.text, hidden); whole != notice.text) {
    notice.text = std::move(whole);
    notice.name_at.reset();
    notice.name_len = 0;
    notice.name_cut = false;
  }
  append_capped(chat, std::move(notice), kNoticesCap);
}

void OnlineState::set_notice(std::string text) { notice = shown(std::move(text), hidden, kShownTextCap); }

void OnlineState::hide(std::string secret) {
  if (secret.empty() || std::find(hidden.begin(), hidden.end(), secret) != hidden.end()) return;
  if (hidden.size() >= kHiddenCap) hidden.erase(hidden.begin());
  hidden.push_back(std::move(secret));
}

Online::Online() : shared_(std::make_shared<OnlineShared>()) {}

Online::Locked::Locked(std::shared_ptr<OnlineShared> shared)
    : shared_(std::move(shared)), lock_(shared_->mutex), state_(&shared_->state) {}

Online::Locked Online::lock() const { return Locked(shared_); }

Status Online::start_thread(const std::string& name, StopFlag stop, std::function<void()> body) const {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = platform::JoinableThread::start(name, [done, body = std::move(body)] {
    struct MarkDone {
      std::atomic<bool>& done;
      ~MarkDone() { done.store(true); }  // a fault in BODY ends the thread too
    } mark{*done};
    body();
  });
  if (!thread) return Status::failure(thread.error());
  std::vector<OwnedThread> finished;
  {
    std::lock_guard guard(shared_->threads_mutex);
    std::vector<OwnedThread> running;
    for (OwnedThread& owned : shared_->threads) (owned.done->load() ? finished : running).push_back(std::move(owned));
    running.push_back(OwnedThread{std::move(stop), done, std::move(thread).value()});
    shared_->threads = std::move(running);
  }
  for (OwnedThread& owned : finished) owned.thread.join();  // each has returned already
  return Status::success();
}

void Online::end_threads() const { stop_and_join(shared_->take_threads()); }

StatusSink status_line_sink(const Online& online) {
  return [online](const std::string& line) { online.lock()->add_line(line); };
}

}  // namespace tarn
