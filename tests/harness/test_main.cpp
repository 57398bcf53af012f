#include "appliance.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (!appliance::InSandbox()) {
        if (appliance::OnlyListsTests(argc, argv)) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
        int status = appliance::RunEachTestAlone(argc, argv);
        if (status >= 0) {
            return status;
        }
    }
    // Before anything else, so that no test ever sees the host's paths.
    appliance::EnterSandbox(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
