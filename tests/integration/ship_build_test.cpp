// The application as it ships: no test hooks, so "--automation" is refused before anything starts.

#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace {

TEST(ShipBuildTest, RefusesAutomationWithAClearLineAndNoWindow) {
    // No display on purpose: the refusal comes before the shell would need one. Standard error is what is read.
    const auto result = test_support::run_program(
        {"/bin/sh", "-c", "exec \"$0\" --automation 2>&1", QUILLORBANT_SHIP_APP}, {"DISPLAY="});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output,
              "[quillorbant] --automation is accepted by test builds only; this build does not start with it\n");
}

} // namespace
