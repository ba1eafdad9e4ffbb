// The relogin service's decisions: which end the connection carried, the count of relogins
// that keeps a session that cannot start from locking the parent out, and a seat that a
// restart must leave alone.
#include <gtest/gtest.h>

#include "dedicated/relogin.h"

TEST(ReloginTest, OnlyTheWholeWordOnItsOwnLineIsTheWayOut) {
    EXPECT_EQ(sessionEndFrom("way-out\n"), SessionEnd::WayOut);
    for (const char* received : {"", "way-out", "way-ou", "way-out\nway-out\n", "xway-out\n",
                                 "way-out \n", "armed\n", "\n"}) {
        EXPECT_EQ(sessionEndFrom(received), SessionEnd::Other) << '"' << received << '"';
    }
}

TEST(ReloginTest, AtMostThreeRelogsWithinTheWindow) {
    const long now = 10000;
    EXPECT_TRUE(reloginAllowed({}, now));
    EXPECT_TRUE(reloginAllowed({now - 10, now - 5}, now));
    EXPECT_FALSE(reloginAllowed({now - 10, now - 5, now - 1}, now));
    // Those as old as the window, and times after now (another boot's), no longer count.
    EXPECT_TRUE(reloginAllowed({now - reloginWindowSeconds, now - 5, now - 1}, now));
    EXPECT_TRUE(reloginAllowed({now + 50, now - 5, now - 1}, now));
}

TEST(ReloginTest, TheFileKeepsTheWindowsTimesAndDropsWhatIsNoNumber) {
    const long now = 5000;
    EXPECT_EQ(parseRelogins("4990\nabc\n-3\n12 \n\n4999\n1234567890123456789012\n"),
              (std::vector<long>{4990, 4999}));
    EXPECT_EQ(formatRelogins({10, 4990, 4999, 6000}, now), "4990\n4999\n");
    EXPECT_EQ(parseRelogins(formatRelogins({4990, 4999}, now)), (std::vector<long>{4990, 4999}));
}

TEST(ReloginTest, AnotherUsersLiveSessionOnTheSeatKeepsTheDisplayManager) {
    const uid_t child = 1001;
    SessionFacts own{true, "3", "x11", "user", false, false, child, "closing", 7};
    SessionFacts greeter{true, "c1", "x11", "greeter", false, true, 110, "active", 7};
    SessionFacts parent{true, "5", "x11", "user", false, false, 1000, "online", 2};
    EXPECT_FALSE(seatBusyFor({own, greeter}, child));
    const auto busy = seatBusyFor({own, greeter, parent}, child);
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, "session 5 of user 1000 runs on the seat");
    parent.state = "closing";
    EXPECT_FALSE(seatBusyFor({own, parent}, child));
}
