#include "prep/thread_pool.h"

#include <system_error>

#include "common/os_error.h"

namespace zorv::prep {

Result<std::unique_ptr<ThreadPool>> ThreadPool::start(std::size_t workers) {
    std::unique_ptr<ThreadPool> pool(new ThreadPool());
    try {
        pool->threads_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i)
            pool->threads_.emplace_back([p = pool.get()] { p->work(); });
    } catch (const std::system_error& error) {
        return fail("Cannot start the conversion threads: " + os_error_text(error.code()));
    }
    return pool;
}

ThreadPool::~ThreadPool() {
    shut_down();
}

void ThreadPool::shut_down() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void ThreadPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace zorv::prep
