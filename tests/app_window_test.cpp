// What the window decides without a display: how often a dying page is brought back, and the
// time in an X11 startup id that lets the window come forward for a second start.
#include <gtest/gtest.h>

#include "app/window/activation_token.h"
#include "app/window/renderer_restarts.h"

namespace zorv::app {
namespace {

using namespace std::chrono_literals;

TEST(RendererRestarts, APageThatKeepsDyingIsNotBroughtBackForever) {
    RendererRestarts restarts;
    const auto start = RendererRestarts::Clock::time_point{} + 1h;
    EXPECT_TRUE(restarts.allow(start));
    EXPECT_TRUE(restarts.allow(start + 10s));
    EXPECT_TRUE(restarts.allow(start + 20s));
    EXPECT_FALSE(restarts.allow(start + 30s));  // a fourth death within two minutes
    EXPECT_EQ(restarts.count(), 4u);

    // Deaths far apart are each brought back: only those within the span count.
    RendererRestarts spaced;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(spaced.allow(start + i * 61s)) << i;
    EXPECT_EQ(spaced.count(), 2u);
}

TEST(StartupIdTime, TheUserActionsTimeIfTheIdCarriesOne) {
    const struct {
        const char* id;
        std::optional<std::uint32_t> time;
    } cases[] = {
        {"gio-launch-1234-host-zorv-helper-0_TIME8812345", 8812345},
        {"x_TIME0", 0},
        {"x_TIME", std::nullopt},
        {"x_TIME12a", std::nullopt},
        {"x_TIME99999999999", std::nullopt},
        {"wayland-token-without-time", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
}

}  // namespace
}  // namespace zorv::app
