// A channel with any number of senders and one receiver, for handing a
// thread its work. Each sender's items arrive in the order sent. A plain send
// never blocks; a sender that could outrun the receiver sends with room
// instead and waits while a given number of items are waiting, so what it
// sends cannot pile up, while the plain sends of others still get through at once.
// Sending fails once the receiver is gone or closed, so nothing piles up for
// a thread that has ended. The receiver learns when the last sender is gone
// and every item has been taken.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarn {

template <class T>
class Channel {
  struct Shared {
    std::mutex lock;
    std::condition_variable arrived;
    std::condition_variable taken;
    std::deque<T> items;
    size_t senders = 0;
    size_t peak = 0;  // the most items that ever waited at once
    size_t held = 0;  // senders waiting for room now
    bool receiver_alive = true;

    void push(T item) {
      items.push_back(std::move(item));
      peak = std::max(peak, items.size());
    }
    void close() {
      receiver_alive = false;
      items.clear();
      taken.notify_all();
    }
  };

 public:
  // One sending end; copies are further senders.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
      std::lock_guard guard(shared_->lock);
      ++shared_->senders;
    }
    Sender(const Sender& other) : Sender(other.shared_) {}
    Sender& operator=(const Sender& other) {
      if (this != &other) *this = Sender(other);
      return *this;
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Sender() { release(); }

    // False once the receiver is gone (the item is then dropped).
    bool send(T item) const {
      if (!shared_) return false;
      {
        std::lock_guard guard(shared_->lock);
        if (!shared_->receiver_alive) return false;
        shared_->push(std::move(item));
      }
      shared_->arrived.notify_one();
      return true;
    }

    // As send, but first waits while MAX_WAITING items or more are waiting.
    bool send_with_room(size_t max_waiting, T item) const {
      if (!shared_) return false;
      {
        std::unique_lock guard(shared_->lock);
        ++shared_->held;
        shared_->taken.wait(guard, [&] { return !shared_->receiver_alive || shared_->items.size() < max_waiting; });
        --shared_->held;
        if (!shared_->receiver_alive) return false;
        shared_->push(std::move(item));
      }
      shared_->arrived.notify_one();
      return true;
    }

   private:
    void release() {
      if (!shared_) return;
      {
        std::lock_guard guard(shared_->lock);
        --shared_->senders;
      }
      shared_->arrived.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  // What one wait on the channel gives.
  struct Received {
    enum Kind { Item, TimedOut, NoSenders } kind = TimedOut;
    std::optional<T> item;
  };

  // The one receiving end; dropping it makes every later send fail.
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    ~Receiver() { close(); }

    // From now on every send fails and a waiting sender is let go; what
    // waits is dropped.
    void close() {
      if (!shared_) return;
      std::lock_guard guard(shared_->lock);
      shared_->close();
    }

    // The most items that ever waited at once.
    size_t peak() const {
      std::lock_guard guard(shared_->lock);
      return shared_->peak;
    }

    // How many senders wait for room now: whether a bounded sender is held
    // back shows here, where its blocked call cannot tell it.
    size_t senders_held() const {
      std::lock_guard guard(shared_->lock);
      return shared_->held;
    }

    // The oldest item, waiting up to WAIT for one; NoSenders when nothing is
    // left and every sender is gone.
    Received receive(std::chrono::milliseconds wait) {
      std::unique_lock guard(shared_->lock);
      shared_->arrived.wait_for(guard, wait, [&] { return !shared_->items.empty() || shared_->senders == 0; });
      if (!shared_->items.empty()) {
        Received got{Received::Item, std::move(shared_->items.front())};
        shared_->items.pop_front();
        shared_->taken.notify_all();
        return got;
      }
      return {shared_->senders == 0 ? Received::NoSenders : Received::TimedOut, std::nullopt};
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  // A new channel: its first sender and its one receiver.
  static std::pair<Sender, Receiver> open() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace tarn
