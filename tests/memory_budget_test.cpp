// One decode memory budget shared by threads: reservations wait instead of failing, in order of
// arrival, and what no single decode could ever get is refused at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "image/file_stream.h"
#include "image/jpeg_decode.h"
#include "image/memory_budget.h"
#include "prep/prep.h"
#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"

namespace zorv::image {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Until `budget` has `count` callers blocked in reserve(); false if that does not happen.
[[nodiscard]] bool await_waiters(const MemoryBudget& budget, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (budget.waiting() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(MemoryBudget, ReservationsAreGivenBackWhenDroppedOrShrunk) {
    MemoryBudget budget(100);
    {
        auto a = budget.reserve(60);
        ASSERT_TRUE(a);
        EXPECT_EQ(budget.reserved(), 60u);
        a->shrink_to(10);
        EXPECT_EQ(a->bytes(), 10u);
        EXPECT_EQ(budget.reserved(), 10u);
        a->shrink_to(50);  // never grows
        EXPECT_EQ(budget.reserved(), 10u);
        Reservation moved = std::move(*a);
        EXPECT_EQ(budget.reserved(), 10u);
    }
    EXPECT_EQ(budget.reserved(), 0u);
    EXPECT_EQ(budget.peak(), 60u);
}

TEST(MemoryBudget, MoreThanTheCapacityIsRefusedAtOnceEvenWhenAllIsHeld) {
    MemoryBudget budget(100);
    auto all = budget.reserve(100);
    ASSERT_TRUE(all);
    EXPECT_FALSE(budget.reserve(101));
    EXPECT_EQ(budget.waiting(), 0u);
}

TEST(MemoryBudget, ASecondReservationWaitsUntilTheFirstIsGivenBack) {
    MemoryBudget budget(100);
    std::optional<Reservation> first = budget.reserve(70);
    auto second = std::async(std::launch::async, [&] { return budget.reserve(70); });
    ASSERT_TRUE(await_waiters(budget, 1));
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    first.reset();
    const auto got = second.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(budget.reserved(), 70u);
    EXPECT_EQ(budget.peak(), 70u);
}

TEST(MemoryBudget, ALargeRequestIsNotOvertakenBySmallOnes) {
    MemoryBudget budget(100);
    std::optional<Reservation> held = budget.reserve(50);
    auto large = std::async(std::launch::async, [&] { return budget.reserve(100); });
    ASSERT_TRUE(await_waiters(budget, 1));
    // Would fit beside `held`, but comes after the large one.
    auto small = std::async(std::launch::async, [&] { return budget.reserve(10); });
    ASSERT_TRUE(await_waiters(budget, 2)) << "the small request went ahead of the large one";
    held.reset();
    auto got_large = large.get();
    ASSERT_TRUE(got_large);
    EXPECT_EQ(small.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    got_large.reset();
    EXPECT_TRUE(small.get());
    EXPECT_EQ(budget.peak(), 100u);
}

TEST(MemoryBudget, ManyThreadsNeverHoldMoreThanTheCapacity) {
    MemoryBudget budget(1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&budget, t] {
            for (int i = 0; i < 200; ++i) {
                auto r = budget.reserve(static_cast<std::size_t>(100 + 97 * ((t + i) % 10)));
                ASSERT_TRUE(r);
                std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(budget.peak(), 1000u);
    EXPECT_EQ(budget.reserved(), 0u);
}

tl::expected<DecodedJpeg, JpegFailure> decode_in(const fs::path& path, MemoryBudget* budget) {
    auto file = InputFile::open(path, 8192);
    EXPECT_TRUE(file) << file.error();
    JpegDecodeOptions options;
    options.min_long_edge = 1000;
    options.budget = budget;
    return decode_jpeg(*file, options);
}

TEST(DecodeInSharedBudget, WaitsForMemoryAndHoldsThePictureUntilItIsDropped) {
    TempDir dir;
    test::write_jpeg(dir / "a.jpg", {.width = 1600, .height = 1200});
    MemoryBudget measure(std::size_t{1} << 40);
    std::size_t picture = 0;
    {
        const auto decoded = decode_in(dir / "a.jpg", &measure);
        ASSERT_TRUE(decoded) << decoded.error().message;
        picture = decoded->memory.bytes();
        EXPECT_EQ(measure.reserved(), picture);  // the planes, while the picture lives
        EXPECT_GT(measure.peak(), picture);      // libjpeg's part during the decode
    }
    EXPECT_EQ(measure.reserved(), 0u);
    const std::size_t need = measure.peak();

    MemoryBudget budget(need);
    std::optional<Reservation> other = budget.reserve(1);  // another worker's decode
    auto decoding =
        std::async(std::launch::async, [&] { return decode_in(dir / "a.jpg", &budget); });
    ASSERT_TRUE(await_waiters(budget, 1));
    other.reset();
    const auto decoded = decoding.get();
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->picture.width(), 1000u);  // 5/8

    // What could never fit fails at once, with nothing to wait for.
    MemoryBudget small(need - 1);
    const auto refused = decode_in(dir / "a.jpg", &small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The image is too large to decode: 1600 x 1200 pixels");
}

// Six workers, a budget that holds one decode at a time: every image still converts, in turn.
TEST(PrepareInSharedBudget, AllWorkersDecodeInOneBudget) {
    TempDir dir;
    const fs::path folder = dir / "Shoot";
    for (int i = 0; i < 6; ++i) {
        test::write_jpeg(folder / ("IMG_" + std::to_string(i) + ".jpg"),
                         {.width = 1600, .height = 1200});
    }
    MemoryBudget measure(std::size_t{1} << 40);
    ASSERT_TRUE(decode_in(folder / "IMG_0.jpg", &measure));
    MemoryBudget budget(measure.peak() * 3 / 2);

    prep::PreparationHooks hooks;
    hooks.processors = [] { return std::optional<std::size_t>(6); };
    hooks.budget = &budget;
    auto selection = gallery::scan_selection({folder});
    ASSERT_TRUE(selection);
    const auto result = prep::prepare_scan(*selection, dir / "prepared", nullptr, hooks);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->image_count, 6u);
    EXPECT_GE(budget.peak(), measure.peak());  // the workers' decodes went through it
    EXPECT_LE(budget.peak(), budget.capacity());
    EXPECT_EQ(budget.reserved(), 0u);
}

}  // namespace
}  // namespace zorv::image
