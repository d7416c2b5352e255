// The status poll's split by channel markers, on the protocol over the comm
// layer's fake device: each arrival waits at the port, one poll takes it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MuxProtocol.h"
#include "ProjectPaths.h"
#include "SerialLink.h"
#include "StatusStreamCases.h"
#include "comm/FakeDevice.h"

namespace {

using status_stream::StreamCase;

// No project is registered: the status poll asks for none.
class NoProjects : public TProjectPaths {
public:
    bool ProjectPath(const std::string&, std::string&) const override { return false; }
};

class StatusSplit : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override {
        fake->SetModemLineError(0);
        comm::UseFakeDeviceForTesting(fake);
        ASSERT_TRUE(link->OpenPort("COM1"));
    }
    void TearDown() override {
        protocol.reset();
        link.reset();
        comm::ClearOpenHookForTesting();
    }

    std::shared_ptr<comm::FakeDevice> fake = std::make_shared<comm::FakeDevice>();
    NoProjects paths;
    std::unique_ptr<TSerialLink> link = std::make_unique<TSerialLink>();
    std::unique_ptr<TMuxProtocol> protocol = std::make_unique<TMuxProtocol>(*link, paths);
};

TEST_P(StatusSplit, ByChannelMarkers) {
    for (const auto& bytes : GetParam().arrivals) {
        fake->Feed(bytes);
        protocol->PollStatus();
        EXPECT_EQ(fake->Pending(), 0u) << "the poll took what waited";
    }
    for (int32_t ch = 0; ch < CHANLINK_CHANNELS; ++ch) {
        const auto [code, text] = status_stream::Expected(GetParam(), ch);
        EXPECT_EQ(protocol->ChannelState(ch).Code, code) << "channel " << ch;
        EXPECT_EQ(protocol->ChannelState(ch).Text, text) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, StatusSplit, ::testing::ValuesIn(status_stream::Cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

}  // namespace
