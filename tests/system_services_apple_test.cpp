// The desktop services' Apple sources against a fake Objective-C runtime and IOKit
// (fake_apple/): what reaches the system, and that every assertion, activity, object and
// string taken is given back. The real frameworks are not run here.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/system_services/desktop_notifier.h"
#include "app/system_services/sleep_inhibitor.h"
#include "app/system_services/taskbar_progress.h"
#include "fake_control.h"
#include "fake_objc_control.h"
#include "support/stderr_capture.h"

namespace fake = zorv::fake_apple;
using zorv::app::DesktopNotifier;
using zorv::app::SleepInhibitor;
using zorv::app::TaskbarProgress;

namespace {

const QString kReason = QStringLiteral("Sending 500 photos to Zoë’s iPhone");

class AppleServicesTest : public testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        fake::reset_objc();
    }

    // The calls since the last look.
    std::vector<std::string> calls() {
        std::vector<std::string>& all = fake::objc_state().calls;
        std::vector<std::string> since(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return since;
    }

    // Nothing held, nothing leaked, nothing misused.
    static void expect_all_given_back() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(fake::held_assertions(), 0);
        EXPECT_EQ(fake::live_objc_objects(), 0);
        EXPECT_EQ(fake::live_objects(), 0);  // CFStrings
        EXPECT_EQ(fake::objc_state().errors, std::vector<std::string>{});
        EXPECT_EQ(fake::state().errors, std::vector<std::string>{});
    }

    std::size_t seen_ = 0;
};

using Calls = std::vector<std::string>;

TEST_F(AppleServicesTest, SleepInhibitorTakesOneAssertionAndActivityAndGivesBothBack) {
    SleepInhibitor inhibitor;
    inhibitor.release();  // nothing held: nothing to do
    inhibitor.hold(kReason);
    inhibitor.hold(kReason);
    EXPECT_EQ(inhibitor.status(), SleepInhibitor::Status::Held);
    const std::string reason = kReason.toStdString();
    const Calls taken = calls();
    ASSERT_EQ(taken.size(), 2u) << testing::PrintToString(taken);
    EXPECT_EQ(taken[0],
              "IOPMAssertionCreateWithName PreventUserIdleSystemSleep 255 " + reason + " -> 1");
    // User initiated, idle system sleep allowed (bit 20 clear): the assertion prevents it.
    EXPECT_EQ(taken[1].rfind("beginActivityWithOptions:reason: 0xefffff " + reason + " -> ", 0), 0u)
        << taken[1];
    const std::string activity = taken[1].substr(taken[1].rfind(' ') + 1);

    inhibitor.release();
    inhibitor.release();
    EXPECT_EQ(calls(), (Calls{"endActivity: " + activity, "IOPMAssertionRelease 1"}));
    expect_all_given_back();
}

TEST_F(AppleServicesTest, SleepInhibitorGivesBackWhenDestroyed) {
    {
        SleepInhibitor inhibitor;
        inhibitor.hold(kReason);
        ASSERT_EQ(fake::held_assertions(), 1);
    }
    expect_all_given_back();
}

TEST_F(AppleServicesTest, SleepInhibitorSaysOnceWhenTheAssertionIsRefused) {
    fake::objc_state().refuse_assertions = true;
    zorv::test::StderrCapture stderr_text;
    SleepInhibitor inhibitor;
    inhibitor.hold(kReason);
    EXPECT_EQ(inhibitor.status(), SleepInhibitor::Status::Unavailable);
    inhibitor.release();
    inhibitor.hold(kReason);
    EXPECT_EQ(inhibitor.status(), SleepInhibitor::Status::Unavailable);
    inhibitor.release();
    // No activity begun without the assertion.
    for (const std::string& call : calls())
        EXPECT_EQ(call.find("beginActivity"), std::string::npos) << call;
    const std::string text = stderr_text.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("IOKit error 0xe00002c1"), std::string::npos) << text;
    expect_all_given_back();
}

TEST_F(AppleServicesTest, DockTileShowsThePercentageOnceAndClears) {
    {
        TaskbarProgress progress;
        progress.clear();  // nothing shown: nothing to clear
        progress.set(0.42);
        progress.set(0.4201);  // the same badge
        progress.set(0.43);
        progress.set(2.0);
        progress.clear();
        progress.clear();
        progress.set(0.0);
    }
    EXPECT_EQ(calls(), (Calls{"setBadgeLabel: 42%", "display", "setBadgeLabel: 43%", "display",
                              "setBadgeLabel: 100%", "display", "setBadgeLabel: nil", "display",
                              "setBadgeLabel: 0%", "display", "setBadgeLabel: nil", "display"}));
    expect_all_given_back();
}

TEST_F(AppleServicesTest, NotifierPostsUnderOneIdentifierAndHearsTheClick) {
    {
        DesktopNotifier notifier;
        QSignalSpy activated(&notifier, &DesktopNotifier::activated);
        EXPECT_EQ(
            calls(),
            (Calls{"class_addMethod userNotificationCenter:didReceiveNotificationResponse:"
                   "withCompletionHandler: v@:@@@?",
                   "class_addProtocol ZorvNotificationDelegate "
                   "Protocol UNUserNotificationCenterDelegate",
                   "objc_registerClassPair ZorvNotificationDelegate",
                   "setDelegate: ZorvNotificationDelegate", "requestAuthorizationWithOptions: 6"}));
        notifier.show("Photos ready", "500 photos ready for your iPhone");
        notifier.show("All photos sent", "All 500 photos sent to your iPhone");
        EXPECT_EQ(calls(), (Calls{"addNotificationRequest: com.zorvr.helper.status|Photos "
                                  "ready|500 photos ready for your iPhone",
                                  "addNotificationRequest: com.zorvr.helper.status|All photos "
                                  "sent|All 500 photos sent to your iPhone"}));

        EXPECT_TRUE(fake::click_notification());  // the completion handler was called
        EXPECT_TRUE(activated.wait(5000));
        EXPECT_EQ(activated.count(), 1);
    }
    EXPECT_EQ(calls(), (Calls{"setDelegate: nil"}));
    expect_all_given_back();

    // A second notifier in the same process reuses the delegate class.
    DesktopNotifier again;
    EXPECT_EQ(calls(), (Calls{"setDelegate: ZorvNotificationDelegate",
                              "requestAuthorizationWithOptions: 6"}));
}

// The center shows plain text: a name that looks like markup goes as it is.
TEST_F(AppleServicesTest, NotifierPassesFileNamesAsTheyAre) {
    {
        DesktopNotifier notifier;
        calls();
        notifier.show("Couldn’t prepare your gallery",
                      "IMG_<0042> final <Anna & Ben>.jpg could not be read.");
        EXPECT_EQ(calls(), (Calls{"addNotificationRequest: com.zorvr.helper.status|Couldn’t "
                                  "prepare your gallery|IMG_<0042> final <Anna & Ben>.jpg could "
                                  "not be read."}));
    }
    calls();
    expect_all_given_back();
}

TEST_F(AppleServicesTest, NotifierOutsideABundleShowsNothingAndSaysOnce) {
    fake::objc_state().bundle_identifier.reset();
    zorv::test::StderrCapture stderr_text;
    {
        DesktopNotifier notifier;
        notifier.show("Photos ready", "500 photos ready for your iPhone");
        notifier.show("All photos sent", "All 500 photos sent to your iPhone");
    }
    EXPECT_EQ(calls(), Calls{});
    const std::string text = stderr_text.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    expect_all_given_back();
}

}  // namespace
