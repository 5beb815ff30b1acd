// Decode memory shared by the conversions of one preparation: each decode reserves what it
// needs before it allocates, and waits while the others hold too much.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zorv::image {

class MemoryBudget;

// Bytes held from a budget until destroyed (or shrunk).
class Reservation {
  public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    std::size_t bytes() const { return bytes_; }
    // Gives back everything above `bytes` (no-op if it holds less).
    void shrink_to(std::size_t bytes);

  private:
    friend class MemoryBudget;
    Reservation(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

class MemoryBudget {
  public:
    explicit MemoryBudget(std::size_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Waits until `bytes` are free, first come first served, so a large request is not starved
    // by small ones. Empty at once when `bytes` exceed the capacity: that would wait forever.
    std::optional<Reservation> reserve(std::size_t bytes);

    std::size_t capacity() const { return capacity_; }
    std::size_t reserved() const;  // held right now
    std::size_t peak() const;      // the most ever held at once
    std::size_t waiting() const;   // callers blocked in reserve()

  private:
    friend class Reservation;
    void release(std::size_t bytes);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t reserved_ = 0, peak_ = 0, waiting_ = 0;
    std::uint64_t next_ticket_ = 0, serving_ = 0;
};

}  // namespace zorv::image
