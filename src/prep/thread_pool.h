// A fixed number of worker threads running submitted jobs in submission order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/result.h"

namespace zorv::prep {

class ThreadPool {
  public:
    // Starts `workers` threads. Failure: the system's text for the thread that could not start
    // (threads already started are stopped again).
    static Result<std::unique_ptr<ThreadPool>> start(std::size_t workers);

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Runs every job already submitted, then stops and joins the workers.
    ~ThreadPool();

    void submit(std::function<void()> job);
    std::size_t size() const { return threads_.size(); }

  private:
    ThreadPool() = default;
    void shut_down();
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zorv::prep
