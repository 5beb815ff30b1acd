// An unbounded channel that many threads feed and one thread drains. The receiver learns that
// the stream has ended when every sender has been dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zorv::prep {

template <class T>
class Channel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        std::size_t senders = 0;
    };

  public:
    // A sending end; copies are further senders. Dropping the last one ends the stream.
    class Sender {
      public:
        Sender(const Sender& other) : shared_(other.shared_) { attach(); }
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(const Sender&) = delete;
        Sender& operator=(Sender&&) = delete;
        ~Sender() { reset(); }

        void send(T value) {
            {
                std::lock_guard lock(shared_->mutex);
                shared_->queue.push_back(std::move(value));
            }
            shared_->ready.notify_one();
        }

        // Drops this sender now rather than at the end of its scope.
        void reset() {
            if (!shared_) return;
            bool last;
            {
                std::lock_guard lock(shared_->mutex);
                last = --shared_->senders == 0;
            }
            if (last) shared_->ready.notify_all();
            shared_.reset();
        }

      private:
        friend class Channel;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
        void attach() {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
        std::shared_ptr<Shared> shared_;
    };

    Channel() : shared_(std::make_shared<Shared>()) {}

    Sender sender() { return Sender(shared_); }

    // The next value in arrival order, or nothing once every sender is gone and all is drained.
    std::optional<T> receive() {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace zorv::prep
