// The library's unload as the engine sees it: the form is no longer the
// library's engine while it is destroyed, so a call that reaches an export
// then, or after, answers as before the engine was started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ExportCall.h"
#include "TempDir.h"
#include "chanlink.h"
#include "comm/FakeDevice.h"
#include "mainformdll.h"

namespace {

using testlib::Answer;

// The exports with the answers they give without an engine.
struct ExportCase {
    const char* name;
    std::function<void(TResultCode*, char*)> call;
    TResultCode code;
    const char* text;
};

std::vector<ExportCase> Exports() {
    return {
        {"GetProgStatus", [](TResultCode* r, char* t) { GetProgStatus(0, r, t); }, rcNoMultiplexer,
         "library not started"},
        {"CheckProgrammer", [](TResultCode* r, char* t) { CheckProgrammer(0, r, t); }, rcNoMultiplexer,
         "library not started"},
        {"GetProjName",
         [](TResultCode* r, char* t) {
             int32_t v = 0;
             GetProjName(0, &v, r, t);
         },
         rcNoMultiplexer, "library not started"},
        {"AddNewFile", [](TResultCode* r, char* t) { AddNewFile("/nonexistent/P.encr", r, t); }, rcNoMultiplexer,
         "library not started"},
        {"DeleteFile", [](TResultCode* r, char* t) { DeleteFile("P", r, t); }, rcNoMultiplexer, "library not started"},
        {"GetFile", [](TResultCode* r, char* t) { GetFile(0, r, t); }, rcNoEntry, "no entry"},
    };
}

// A device whose closing calls every export, as a host's handler would that
// ran while the port closes at unload.
class CallingDevice : public comm::FakeDevice {
public:
    void Close() override {
        if (calling) {
            for (const ExportCase& e : Exports()) answers.push_back(testlib::Call(e.call));
        }
        FakeDevice::Close();
    }
    bool calling = false;
    std::vector<Answer> answers;
};

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", dir_.Path().c_str(), 1);
        comm::UseFakeDeviceForTesting(device);
    }
    void TearDown() override {
        chanlink_detail::LibraryShutdown();
        comm::ClearOpenHookForTesting();
    }
    std::shared_ptr<CallingDevice> device = std::make_shared<CallingDevice>();
    testsupport::TempDir dir_{"chanlink-shut"};
};

TEST_F(Shutdown, CallsDuringAndAfterTheUnloadReachNoEngine) {
    chanlink_detail::LibraryStartup();
    ASSERT_NE(KForm, nullptr);
    ASSERT_TRUE(KForm->OpenPort("Com1"));
    device->calling = true;
    chanlink_detail::LibraryShutdown();
    device->calling = false;
    EXPECT_EQ(KForm, nullptr);

    const std::vector<ExportCase> cases = Exports();
    ASSERT_EQ(device->answers.size(), cases.size()) << "the port was closed at unload";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(device->answers[i].code, cases[i].code) << "during the unload: " << device->answers[i].text;
        EXPECT_EQ(device->answers[i].text, cases[i].text);
        const Answer after = testlib::Call(cases[i].call);
        EXPECT_EQ(after.code, cases[i].code) << "after the unload";
        EXPECT_EQ(after.text, cases[i].text);
    }
}

}  // namespace
