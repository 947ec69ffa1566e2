// The ARM panelcgi, run under the emulator, against the host's simulated
// application: every answer must be the host build's, byte for byte, and so
// must what the application receives.
#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(ArmPanelcgi, AnswersAsTheHostBuildDoes)
{
    if (access(SIMAPP_BIN, X_OK) != 0 || access(HOST_PANELCGI_BIN, X_OK) != 0)
        GTEST_SKIP() << "needs the host build: cmake --preset sim && cmake --build --preset sim ("
                     << SIMAPP_BIN << ", " << HOST_PANELCGI_BIN << ")";
    TempDir armDir, hostDir;
    SimApp armApp(armDir), hostApp(hostDir);
    Cgi arm(armDir, armApp.Port()), host(hostDir, hostApp.Port());
    host.UseProgram(HOST_PANELCGI_BIN);
    // A key changes the screens, so both applications see the same sequence.
    for (const char *query : {"UpdateLCD1+", "READY", "KeyDown+DN+", "UpdateLCD1+", "UpdateLCD3+",
                              "MouseUpdate+X10120+Y45+", "GetText+Status", "GetText+Log+N0+"}) {
        const CgiResult a = arm.Run(query), h = host.Run(query);
        EXPECT_EQ(a.status, 0) << query;
        EXPECT_GT(a.out.size(), 0u) << query;
        EXPECT_TRUE(a.out == h.out) << query << ": " << a.out.size() << " bytes against " << h.out.size();
        EXPECT_EQ(a.err, h.err) << query;
    }
    EXPECT_EQ(armApp.Records(), hostApp.Records());
    EXPECT_EQ(arm.Log(), host.Log());
}

} // namespace
