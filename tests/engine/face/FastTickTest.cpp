// The library's fast-tick build: a host sets the rate right after loading it,
// and the engine's prescribed waits then take a fraction of their real time
// while every answer stays the same.
#include "E2EFixture.h"

namespace testlib {
namespace {

class FastTickLibrary : public E2E {
protected:
    void SetUp() override {
        E2E::SetUp();
        lib.path = CHANLINK_FASTTICK_LIBRARY_PATH;
    }
};

TEST_F(FastTickLibrary, SearchAndProbesAnswerAsAtRealTimeAndTheWaitsShrink) {
    auto& sim = StartSim(1, muxsim::DefaultBench());
    Load();
    ASSERT_NE(lib.SetTickRateForTesting, nullptr);
    lib.SetTickRateForTesting(4);
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    const TResultCode expected[8] = {rcIcpFound,  rcIcpFound, rcNotFound, rcIcpFound,
                                     rcWrongType, rcNotFound, rcIcpFound, rcIcpFound};
    for (int32_t ch = 0; ch < 8; ++ch) EXPECT_EQ(Probe(ch).code, expected[ch]) << "channel " << ch;
    ASSERT_TRUE(sim.WaitIdle(2000));
    // The probe's 500 ms after its last channel pulse, here about a quarter
    // of it. Only the upper side: the times are the simulator's arrival
    // times, which the pty's latency moves either way.
    const auto rec = sim.Record();
    int measured = 0;
    for (size_t i = 0; i + 1 < rec.size(); ++i) {
        if (rec[i].name != "ESC R" || rec[i + 1].name != "ESC d") continue;
        EXPECT_LT(rec[i + 1].time - rec[i].time, std::chrono::milliseconds(500));
        ++measured;
    }
    EXPECT_EQ(measured, 8);
    lib.SetTickRateForTesting(1);
}

TEST_F(FastTickLibrary, TheShippedLibraryHasNoSuchEntry) {
    lib.path = LibraryPath();
    Load();
    EXPECT_EQ(lib.SetTickRateForTesting, nullptr);
}

}  // namespace
}  // namespace testlib
