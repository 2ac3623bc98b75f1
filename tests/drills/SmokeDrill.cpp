/*
 * Starts the application once, queries its list and ends it with SIGTERM.
 */
#include "Drill.h"

namespace Drills {
namespace {
class SmokeDrill : public Drill {};
TEST_F(SmokeDrill, TheAppStartsAndAnswers) {
    AppProcess app(logFile("app"));
    ASSERT_TRUE(app.waitUntilServing()) << app.output();
    EXPECT_TRUE(listed().has_value());
    app.signal(SIGTERM);
    // Death by the unhandled signal would give 143 (128 + 15).
    EXPECT_EQ(app.waitForExit(20s), 0);
}
} // namespace
} // namespace Drills
