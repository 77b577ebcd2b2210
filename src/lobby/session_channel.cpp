/*
 * Passes session events from sending threads to one receiver through a shared queue guarded by a
 * single lock. Every live sender is counted in that queue, so the receiver can tell an empty queue
 * that may still fill from one that no sender is left to fill. Once the receiver is gone, sends
 * return false.
 */
#include "lobby/session_channel.hpp"

namespace tarn {

SessionSender::SessionSender(std::shared_ptr<detail::SessionQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard guard(queue_->lock);
  ++queue_->senders;
}

SessionSender::SessionSender(const SessionSender& other) : SessionSender(other.queue_) {}

SessionSender& SessionSender::operator=(const SessionSender& other) {
  if (this != &other) *this = SessionSender(other);
  return *this;
}

SessionSender::SessionSender(SessionSender&& other) noexcept : queue_(std::move(other.queue_)) {}

SessionSender& SessionSender::operator=(SessionSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

SessionSender::~SessionSender() { release(); }

void SessionSender::release() {
  if (!queue_) return;
  {
    std::lock_guard guard(queue_->lock);
    --queue_->senders;
  }
  // A receiver waiting on an empty queue must wake when the last sender goes, or it would sit out
  // its whole wait.
  queue_->arrived.notify_all();
  queue_.reset();
}

bool SessionSender::send(SessionEvent event) const {
  if (!queue_) return false;
  {
    std::lock_guard guard(queue_->lock);
    if (!queue_->receiver_alive) return false;
    queue_->events.push_back(std::move(event));
  }
  queue_->arrived.notify_one();
  return true;
}

SessionReceiver::SessionReceiver(std::shared_ptr<detail::SessionQueue> queue) : queue_(std::move(queue)) {}

SessionReceiver::~SessionReceiver() {
  if (!queue_) return;
  std::lock_guard guard(queue_->lock);
  queue_->receiver_alive = false;
  queue_->events.clear();
}

SessionReceived SessionReceiver::receive(std::chrono::milliseconds wait) {
  std::unique_lock guard(queue_->lock);
  queue_->arrived.wait_for(guard, wait, [&] { return !queue_->events.empty() || queue_->senders == 0; });
  // Events are looked at before the sender count, so what was queued before the last sender went
  // is still delivered and NoSenders is given only on an empty queue.
  if (!queue_->events.empty()) {
    SessionReceived got{SessionReceived::Event, std::move(queue_->events.front())};
    queue_->events.pop_front();
    return got;
  }
  return {queue_->senders == 0 ? SessionReceived::NoSenders : SessionReceived::TimedOut, std::nullopt};
}

std::pair<SessionSender, SessionReceiver> make_session_channel() {
  auto queue = std::make_shared<detail::SessionQueue>();
  return {SessionSender(queue), SessionReceiver(queue)};
}

}  // namespace tarn
