// What the window says after the QR code, from what the session counted and the clock.
#include <gtest/gtest.h>

#include "app/page_link/transfer_status.h"

namespace zorv::app {
namespace {

using namespace std::chrono_literals;
using transfer::PhoneProgress;
using transfer::TransferActivity;

const auto kStart = SteadyClock::time_point{} + 1h;

// `progress_at`: its latest request, or the latest bytes it acknowledged.
PhoneProgress phone(std::uint8_t last, bool connected, std::size_t received,
                    SteadyClock::duration progress_at) {
    return {{192, 168, 1, last}, connected, received, kStart + progress_at};
}

TransferActivity session(std::vector<PhoneProgress> phones, bool reached = true,
                         bool old_code = false) {
    return {500, {192, 168, 1, 20}, 53211, reached, old_code, false, std::move(phones)};
}

TEST(TransferStatus, FollowsThePhoneFromWaitingToDone) {
    const struct {
        const char* name;
        TransferActivity activity;
        SteadyClock::duration now;  // since the session started
        TransferStage stage;
        std::size_t received;
    } cases[] = {
        {"nobody yet", session({}, false), 10s, TransferStage::Waiting, 0},
        {"nobody at all for a minute", session({}, false), 60s, TransferStage::Unreached, 0},
        {"someone knocked, without the gallery", session({}, true), 90s, TransferStage::Waiting, 0},
        {"a phone that only asked, not for the gallery", session({phone(5, false, 0, 1s)}), 90s,
         TransferStage::Waiting, 0},
        {"the gallery's list", session({phone(5, true, 0, 10s)}), 11s, TransferStage::Connected, 0},
        {"photos coming", session({phone(5, true, 120, 10s)}), 11s, TransferStage::Sending, 120},
        {"quiet for 30 s before the end", session({phone(5, true, 120, 10s)}), 40s,
         TransferStage::Stalled, 120},
        {"quiet right after the list", session({phone(5, true, 0, 10s)}), 40s,
         TransferStage::Stalled, 0},
        {"a minute in, the list a second ago", session({phone(5, true, 0, 59s)}), 60s,
         TransferStage::Connected, 0},
        {"a minute in, photos a second ago", session({phone(5, true, 120, 59s)}), 60s,
         TransferStage::Sending, 120},
        {"an old code, nobody with this one", session({}, true, true), 90s, TransferStage::OldCode,
         0},
        {"an old code, then this one's landing page",
         session({phone(5, false, 0, 80s)}, true, true), 90s, TransferStage::Waiting, 0},
        {"an old code, then this one's list", session({phone(5, true, 0, 80s)}, true, true), 90s,
         TransferStage::Connected, 0},
        {"every photo", session({phone(5, true, 500, 10s)}), 3600s, TransferStage::Done, 500},
        {"a later phone replaces the first",
         session({phone(5, true, 500, 10s), phone(6, true, 3, 20s)}), 21s, TransferStage::Sending,
         3},
        {"a later phone that has not got the list yet",
         session({phone(5, true, 500, 10s), phone(6, false, 0, 20s)}), 21s, TransferStage::Done,
         500},
    };
    for (const auto& c : cases) {
        const TransferStatus status = transfer_status(c.activity, kStart, kStart + c.now);
        EXPECT_STREQ(stage_name(status.stage), stage_name(c.stage)) << c.name;
        EXPECT_EQ(status.received, c.received) << c.name;
        EXPECT_EQ(status.total, 500u) << c.name;
        EXPECT_EQ(status.address, "192.168.1.20") << c.name;
        EXPECT_EQ(status.port, 53211) << c.name;
    }
}

TEST(TransferStatus, ShortenedWaits) {
    const StatusTimes quick{2s, 1s};
    EXPECT_EQ(transfer_status(session({}, false), kStart, kStart + 2s, quick).stage,
              TransferStage::Unreached);
    EXPECT_EQ(transfer_status(session({phone(5, true, 1, 0s)}), kStart, kStart + 1s, quick).stage,
              TransferStage::Stalled);
}

TEST(PhonesMayNeedIt, UntilEveryPhoneThatAskedHasEverything) {
    const struct {
        const char* name;
        TransferActivity activity;
        bool needed;
    } cases[] = {
        {"nobody yet: a phone may still scan the code", session({}, false), true},
        {"one phone with everything", session({phone(5, true, 500, 0s)}), false},
        {"one of two still taking photos",
         session({phone(5, true, 500, 0s), phone(6, true, 10, 0s)}), true},
        {"a stranger that never asked for the gallery does not keep it awake",
         session({phone(5, true, 500, 0s), phone(6, false, 0, 0s)}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phones_may_need_it(c.activity), c.needed) << c.name;
    TransferActivity ended = session({phone(5, true, 3, 0s)});
    ended.ended = true;
    EXPECT_FALSE(phones_may_need_it(ended)) << "a session that has ended needs nothing";
}

}  // namespace
}  // namespace zorv::app
