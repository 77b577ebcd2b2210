// An unbounded channel with many senders and one receiver: the Discord
// commands hand the presence thread its messages through it. Sending never
// blocks; the receiver sees "closed" once the last sender is gone and every
// sent message has been taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarn::desktop {

template <class T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    size_t senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { add(1); }
    Sender(const Sender& other) : shared_(other.shared_) { add(1); }
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      if (--shared_->senders == 0) shared_->ready.notify_all();
    }
    void send(T item) const {
      std::lock_guard lock(shared_->mutex);
      shared_->items.push_back(std::move(item));
      shared_->ready.notify_all();
    }

   private:
    void add(size_t n) {
      std::lock_guard lock(shared_->mutex);
      shared_->senders += n;
    }
    std::shared_ptr<Shared> shared_;
  };

  enum class Got { Item, Timeout, Closed };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Waits up to TIMEOUT; ITEM receives the message when Got::Item.
    Got receive_for(std::chrono::milliseconds timeout, std::optional<T>& item) {
      std::unique_lock lock(shared_->mutex);
      shared_->ready.wait_for(lock, timeout, [&] { return !shared_->items.empty() || shared_->senders == 0; });
      if (!shared_->items.empty()) {
        item.emplace(std::move(shared_->items.front()));
        shared_->items.pop_front();
        return Got::Item;
      }
      return shared_->senders == 0 ? Got::Closed : Got::Timeout;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  // A new channel: its first sender and its one receiver.
  static std::pair<Sender, Receiver> open() {
    auto shared = std::make_shared<Shared>();
    Receiver receiver(shared);
    return {Sender(shared), std::move(receiver)};
  }
};

}  // namespace tarn::desktop
