// SleepInhibitor against stand-ins for the desktop portal and logind (support/inhibit_standin)
// on buses of the test's own: which service is asked, with what, and that every inhibition is
// given back, on release, on destruction, and when the answer comes after either, or after the
// inhibitor stopped waiting for it; the stand-in counts what it holds at every moment.
#include <gtest/gtest.h>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/system_services/sleep_inhibitor.h"
#include "support/bus_peers.h"
#include "support/stderr_capture.h"

using zorv::app::SleepInhibitor;

namespace {

constexpr int kDeadlineMs = zorv::test::kBusDeadlineMs;
const QString kReason = QStringLiteral("Sending 500 photos to Zoë’s iPhone");
// A service that has not answered within a second is passed over; after three, nothing is.
// Long enough for a stand-in that answers at once on a loaded machine.
const zorv::app::InhibitWaits kShortWaits{std::chrono::milliseconds(1000),
                                          std::chrono::milliseconds(3000)};

// The stand-in process, started with the services to offer.
class StandIn : public zorv::test::InhibitStandIn {
  public:
    explicit StandIn(const QStringList& services)
        : InhibitStandIn(ZORV_INHIBIT_STANDIN, services) {}
};

bool wait_status(const SleepInhibitor& inhibitor, SleepInhibitor::Status status) {
    return QTest::qWaitFor([&] { return inhibitor.status() == status; }, kDeadlineMs);
}

// Deletes what a dropped request left for the event loop, so nothing outlives the test.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Service {
    const char* name;
    QStringList offered;
    QString inhibit_line;  // what the stand-in prints for our call
    QString release_line;  // what it prints when we give the inhibition back
};

const std::vector<Service>& services() {
    static const std::vector<Service> table = {
        {"portal",
         {"--portal", "--logind"},
         "portal-inhibit |12|" + kReason + "|",
         "portal-close "},
        {"logind",
         {"--logind"},
         "logind-inhibit sleep:idle|ZORV Helper|" + kReason + "|block",
         "logind-released"},
    };
    return table;
}

TEST(SleepInhibitor, AsksThePortalWhenThereIsOneAndClosesItsRequest) {
    StandIn stand_in({"--portal", "--logind"});
    ASSERT_TRUE(stand_in.started());
    SleepInhibitor inhibitor;
    inhibitor.hold(kReason);

    const auto call = stand_in.wait_for("portal-inhibit ");
    ASSERT_TRUE(call);
    // No parent window, suspend (4) and idle (8), our reason, and the request handle.
    const QStringList fields = call->mid(QString("portal-inhibit ").size()).split('|');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], "");
    EXPECT_EQ(fields[1], "12");
    EXPECT_EQ(fields[2], kReason);
    ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Held));

    inhibitor.release();
    EXPECT_EQ(stand_in.wait_for("portal-close "), "portal-close " + fields[3]);
    EXPECT_EQ(stand_in.count("logind-"), 0);
    EXPECT_EQ(inhibitor.status(), SleepInhibitor::Status::Released);
    settle();
}

TEST(SleepInhibitor, TakesLogindsLockWhenNoPortalAnswersAndClosesIt) {
    StandIn stand_in({"--logind"});
    ASSERT_TRUE(stand_in.started());
    SleepInhibitor inhibitor;
    inhibitor.hold(kReason);

    EXPECT_EQ(stand_in.wait_for("logind-inhibit "),
              "logind-inhibit sleep:idle|ZORV Helper|" + kReason + "|block");
    ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Held));
    EXPECT_EQ(stand_in.count("logind-released"), 0);

    inhibitor.release();
    EXPECT_TRUE(stand_in.wait_for("logind-released"));
    settle();
}

TEST(SleepInhibitor, GivesBackWhenDestroyed) {
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        StandIn stand_in(service.offered);
        ASSERT_TRUE(stand_in.started());
        {
            SleepInhibitor inhibitor;
            inhibitor.hold(kReason);
            ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Held));
        }
        EXPECT_TRUE(stand_in.wait_for(service.release_line));
        settle();
    }
}

// Released or destroyed between the service's call and its answer: the inhibition the answer
// brings is given back as soon as it arrives.
TEST(SleepInhibitor, GivesBackAnInhibitionThatArrivesAfterTheRelease) {
    for (const Service& service : services()) {
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(service.name) + (destroy ? ", destroyed" : ", released"));
            StandIn stand_in(service.offered + QStringList{"--answer-when-told"});
            ASSERT_TRUE(stand_in.started());
            auto inhibitor = std::make_unique<SleepInhibitor>();
            inhibitor->hold(kReason);
            ASSERT_TRUE(stand_in.wait_for(service.inhibit_line));
            if (destroy)
                inhibitor.reset();
            else
                inhibitor->release();
            stand_in.answer();

            EXPECT_TRUE(stand_in.wait_for(service.release_line));
            if (inhibitor) {
                EXPECT_EQ(inhibitor->status(), SleepInhibitor::Status::Released);
            }
            settle();
        }
    }
}

// The portal answers only after logind's lock was taken: its inhibition is never held beside
// the lock, whether the inhibitor still holds, was released or was destroyed (the app quit)
// by the time the answer comes.
TEST(SleepInhibitor, APortalAnswerThatComesAfterLogindsLockIsNeverHeldBesideIt) {
    for (const char* then : {"still holding", "released", "destroyed"}) {
        SCOPED_TRACE(then);
        const std::string how = then;
        StandIn stand_in({"--portal", "--logind", "--answer-when-told=portal"});
        ASSERT_TRUE(stand_in.started());
        auto inhibitor = std::make_unique<SleepInhibitor>(kShortWaits);
        inhibitor->hold(kReason);
        ASSERT_TRUE(stand_in.wait_for("portal-inhibit "));
        ASSERT_TRUE(wait_status(*inhibitor, SleepInhibitor::Status::Held));
        EXPECT_EQ(stand_in.count("logind-granted"), 1);
        // With the lock taken, the portal's request is closed before its answer.
        ASSERT_TRUE(stand_in.wait_for("portal-close "));
        if (how == "released") inhibitor->release();
        if (how == "destroyed") inhibitor.reset();
        if (how != "still holding") {
            EXPECT_TRUE(stand_in.wait_held(0));
        }

        stand_in.answer("portal");
        ASSERT_TRUE(stand_in.wait_for("portal-answered "));
        if (inhibitor) {
            EXPECT_EQ(inhibitor->status(), how == "released" ? SleepInhibitor::Status::Released
                                                             : SleepInhibitor::Status::Held);
            inhibitor->release();
        }
        EXPECT_TRUE(stand_in.wait_held(0));
        EXPECT_TRUE(stand_in.wait_for("logind-released"));
        EXPECT_EQ(stand_in.count("portal-granted "), 0);
        EXPECT_EQ(stand_in.most_held(), 1);
        settle();
    }
}

// A portal that names its requests itself: the request cannot be closed before the answer, so
// the late grant is closed as it arrives.
TEST(SleepInhibitor, ALateGrantOfAPortalThatNamesItsOwnRequestsIsClosedOnArrival) {
    StandIn stand_in({"--portal", "--logind", "--own-tokens", "--answer-when-told=portal"});
    ASSERT_TRUE(stand_in.started());
    SleepInhibitor inhibitor(kShortWaits);
    inhibitor.hold(kReason);
    ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Held));  // logind's lock
    stand_in.answer("portal");

    const auto granted = stand_in.wait_for("portal-granted ");
    ASSERT_TRUE(granted);
    EXPECT_EQ(stand_in.wait_for("portal-close "),
              "portal-close " + granted->mid(QString("portal-granted ").size()));
    EXPECT_TRUE(stand_in.wait_held(1));
    EXPECT_EQ(stand_in.count("logind-released"), 0);
    inhibitor.release();
    EXPECT_TRUE(stand_in.wait_held(0));
    settle();
}

// Where logind cannot help, a portal that is only slow still keeps the computer awake.
TEST(SleepInhibitor, APortalThatAnswersLateIsKeptWhenLogindRefuses) {
    StandIn stand_in({"--portal", "--logind", "--logind-refuses", "--answer-when-told=portal"});
    ASSERT_TRUE(stand_in.started());
    SleepInhibitor inhibitor(kShortWaits);
    inhibitor.hold(kReason);
    ASSERT_TRUE(stand_in.wait_for("logind-answered"));  // refused, after the portal's wait
    stand_in.answer("portal");

    ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Held));
    EXPECT_TRUE(stand_in.wait_for("portal-granted "));
    EXPECT_EQ(stand_in.held(), 1);
    inhibitor.release();
    EXPECT_TRUE(stand_in.wait_for("portal-close "));
    EXPECT_TRUE(stand_in.wait_held(0));
    EXPECT_EQ(stand_in.most_held(), 1);
    settle();
}

// Neither service answers in time: the inhibitor says so once, closes the portal's request
// before its answer, and what both grant afterwards is given back.
TEST(SleepInhibitor, WhatNobodyAnsweredInTimeIsGivenBackWhenItComes) {
    zorv::test::StderrCapture stderr_text;
    StandIn stand_in({"--portal", "--logind", "--answer-when-told"});
    ASSERT_TRUE(stand_in.started());
    SleepInhibitor inhibitor(kShortWaits);
    inhibitor.hold(kReason);
    ASSERT_TRUE(stand_in.wait_for("logind-inhibit "));
    ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Unavailable));
    EXPECT_TRUE(stand_in.wait_for("portal-close "));

    stand_in.answer();
    EXPECT_TRUE(stand_in.wait_for("portal-answered "));
    EXPECT_TRUE(stand_in.wait_for("logind-released"));
    EXPECT_TRUE(stand_in.wait_held(0));
    EXPECT_EQ(stand_in.count("portal-granted "), 0);
    EXPECT_EQ(inhibitor.status(), SleepInhibitor::Status::Unavailable);
    inhibitor.release();
    settle();
    const std::string text = stderr_text.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("no answer"), std::string::npos) << text;
}

TEST(SleepInhibitor, HoldsOnceHowEverOftenItIsAsked) {
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        StandIn stand_in(service.offered);
        ASSERT_TRUE(stand_in.started());
        SleepInhibitor inhibitor;
        QSignalSpy changes(&inhibitor, &SleepInhibitor::statusChanged);
        inhibitor.release();  // nothing held: nothing to do
        EXPECT_EQ(changes.count(), 0);

        inhibitor.hold(kReason);
        inhibitor.hold(kReason);  // before the answer
        ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Held));
        inhibitor.hold(kReason);  // after it
        inhibitor.release();
        inhibitor.release();
        // Calls reach the stand-in in the order sent: any second Inhibit came before this.
        ASSERT_TRUE(stand_in.wait_for(service.release_line));
        EXPECT_EQ(stand_in.count(service.inhibit_line.section(' ', 0, 0)), 1);
        EXPECT_EQ(stand_in.count(service.release_line), 1);
        settle();
    }
}

TEST(SleepInhibitor, SaysOnceOnStderrWhenNoServiceAnswers) {
    zorv::test::StderrCapture stderr_text;
    SleepInhibitor inhibitor;
    inhibitor.hold(kReason);
    ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Unavailable));
    inhibitor.hold(kReason);  // still unavailable: not asked again
    EXPECT_EQ(inhibitor.status(), SleepInhibitor::Status::Unavailable);
    inhibitor.release();
    inhibitor.hold(kReason);  // a new preparation asks again, and stays quiet
    ASSERT_TRUE(wait_status(inhibitor, SleepInhibitor::Status::Unavailable));
    inhibitor.release();
    settle();

    const std::string text = stderr_text.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("ZORV Helper cannot keep this computer awake"), std::string::npos) << text;
}

}  // namespace
