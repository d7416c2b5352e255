// Project downloads against the device simulator: what goes on the wire, what
// the programmer then holds, and how each refused step ends the download.
#include "EngineFixture.h"
#include "Unprivileged.h"
#include "ParameterBlock.h"
#include "msgloop/MsgLoop.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace {

using fixtures::MakeProject;
using fixtures::Pattern;
using fixtures::ProjectFile;

std::vector<uint8_t> WithSum(std::vector<uint8_t> b) {
    const uint16_t s = wire::Sum16(b.data(), b.size());
    b.push_back(static_cast<uint8_t>(s));
    b.push_back(static_cast<uint8_t>(s >> 8));
    return b;
}

class ProjectDownload : public EngineTest {};

TProjectHeader HeaderOf(const ProjectFile& p) {
    TProjectHeader h;
    std::copy(p.header.begin(), p.header.end(), h.Bytes.begin());
    return h;
}

// A project whose header bytes differ from each other wherever the engine does
// not read them as lengths or switches, with a sparse Flash image.
ProjectFile RichProject() {
    std::vector<uint8_t> flash = Pattern(5000, 3);
    std::fill(flash.begin() + 1024, flash.begin() + 2048, 0xFF);  // erased section: skipped
    ProjectFile p = MakeProject("PUMP1", flash, Pattern(200, 4));
    for (int k = 17; k < 195; ++k) {
        if (k >= 58 && k <= 59) continue;  // present flags
        if (k >= 66 && k <= 77) continue;  // lengths and FlashSize
        p.header[k] = static_cast<uint8_t>(k);
    }
    p.header[39] = 1;
    p.value = 0xA5A5A5A5;
    return p;
}

TEST_F(ProjectDownload, DownloadedImagesEqualTheFile) {
    const ProjectFile p = RichProject();
    AddProject(p, "PUMP1.encr");
    const TProjectHeader h = HeaderOf(p);
    for (int32_t ch : {kIcp62, kIcp60, kIcp59, kIcpMemFail, kIcp52, kIcp51}) {
        SCOPED_TRACE(ch);
        sim->ClearRecord();
        const Answer a = Download("PUMP1", ch);
        EXPECT_EQ(a.code, rcOk);
        EXPECT_EQ(a.text, "");
        EXPECT_FALSE(State::Downloading(*KForm));
        EXPECT_FALSE(sim->InDownloadMode());

        const muxsim::HeldProject held = sim->Project(ch);
        EXPECT_TRUE(held.present);
        EXPECT_EQ(held.flash, p.flash);
        EXPECT_EQ(held.eeprom, p.eeprom);

        const int32_t v = sim->GetChannel(ch).VersionValue();
        const auto cmds = DownloadCommands();
        std::vector<std::string> expected = {"ESC !", "U", "t", "uc", "uf", "uf", "uf", "uf", "ue", "ux"};
        EXPECT_EQ(Names(cmds), expected);
        if (cmds.size() != expected.size()) continue;
        EXPECT_EQ(cmds[0].args, std::vector<uint8_t>{static_cast<uint8_t>('0' + ch)});
        EXPECT_EQ(cmds[1].args, WithSum(download_detail::BuildParameterBlock(h, v)));
        EXPECT_EQ(cmds[2].args, std::vector<uint8_t>{0xFF});  // option flag: header byte 61 set
        // Sections at 0, 2048, 3072, 4096; the erased one at 1024 is left out.
        const std::pair<uint32_t, uint32_t> sections[] = {{0, 1024}, {2048, 1024}, {3072, 1024}, {4096, 904}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(cmds[4 + i].address, sections[i].first);
            EXPECT_EQ(cmds[4 + i].length, sections[i].second);
            EXPECT_EQ(cmds[4 + i].note, "");
        }
        EXPECT_EQ(cmds[8].length, 200u);
        const uint16_t total = wire::Sum16(p.flash.data(), p.flash.size());
        if (v > 510) {
            EXPECT_EQ(cmds[9].args,
                      (std::vector<uint8_t>{static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8)}));
            EXPECT_EQ(held.Name(), "PUMP1");
        } else {
            EXPECT_TRUE(cmds[9].args.empty());
        }
    }
}

TEST_F(ProjectDownload, FlashSections) {
    struct Case {
        size_t length;
        std::vector<std::pair<uint32_t, uint32_t>> blocks;
        int erasedSection;  // -1: none
    };
    const Case cases[] = {
        {2500, {{0, 1024}, {1024, 1024}, {2048, 452}}, -1},
        {1024, {{0, 1024}}, -1},
        {1025, {{0, 1024}, {1024, 1}}, -1},
        {4096, {{0, 1024}, {2048, 1024}, {3072, 1024}}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> flash = Pattern(c.length, static_cast<uint8_t>(n + 1));
        if (c.erasedSection >= 0) std::fill_n(flash.begin() + 1024 * c.erasedSection, 1024, 0xFF);
        const std::string name = "F" + std::to_string(n++);
        AddProject(MakeProject(name, flash, {}), name + ".encr");
        sim->ClearRecord();
        ASSERT_EQ(Download(name, kIcp52).code, rcOk);
        std::vector<std::pair<uint32_t, uint32_t>> sent;
        std::vector<uint8_t> total;
        for (const muxsim::Command& cmd : DownloadCommands()) {
            if (cmd.name == "uf") sent.emplace_back(cmd.address, cmd.length);
            if (cmd.name == "ue") ADD_FAILURE() << "no EEPROM image, no block";
            if (cmd.name == "ux") total = cmd.args;
        }
        EXPECT_EQ(sent, c.blocks);
        const uint16_t sum = wire::Sum16(flash.data(), flash.size());
        EXPECT_EQ(total, (std::vector<uint8_t>{static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)}));
        EXPECT_EQ(sim->Project(kIcp52).flash, flash);
    }
}

TEST_F(ProjectDownload, NoFlashImageSendsNoBlockAndTotalZero) {
    ProjectFile p = MakeProject("Eeonly", Pattern(2048), Pattern(16));
    p.header[58] = 0;  // FlashPresent clear
    p.header[17] = 0x11;  // a project value that must not travel
    AddProject(p, "Eeonly.encr");
    ASSERT_EQ(Download("Eeonly", kIcp52).code, rcOk);
    const auto cmds = DownloadCommands();
    EXPECT_EQ(Names(cmds), (std::vector<std::string>{"ESC !", "U", "t", "uc", "ue", "ux"}));
    ASSERT_EQ(cmds.size(), 6u);
    EXPECT_EQ(cmds[2].args, std::vector<uint8_t>{0x00});  // option flag: header byte 61 clear
    EXPECT_EQ(std::vector<uint8_t>(cmds[1].args.begin() + 16, cmds[1].args.begin() + 20),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(cmds[5].args, (std::vector<uint8_t>{0, 0}));
}

TEST_F(ProjectDownload, EepromFlagWithoutLengthSendsNoBlock) {
    ProjectFile p = MakeProject("Noee", Pattern(100), {});
    p.header[59] = 1;  // EepromPresent, length 0
    p.header[61] = 1;  // option flag
    AddProject(p, "Noee.encr");
    ASSERT_EQ(Download("Noee", kIcp62).code, rcOk);
    const auto cmds = DownloadCommands();
    EXPECT_EQ(Names(cmds), (std::vector<std::string>{"ESC !", "U", "t", "uc", "uf", "ux"}));
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_EQ(cmds[2].args, std::vector<uint8_t>{0xFF});
}

TEST_F(ProjectDownload, RefusedStepEndsTheDownload) {
    AddProject(RichProject(), "PUMP1.encr");
    struct Case {
        const char* command;
        int skip;
        muxsim::Fault::Type type;
        TResultCode code;
        const char* text;
        std::vector<std::string> sent;
    };
    using T = muxsim::Fault::Type;
    const Case cases[] = {
        {"U", 0, T::WrongReply, rcParameterError, "Parameter download error", {"ESC !", "U"}},
        {"uc", 0, T::WrongReply, rcParameterError, "Memory erase error", {"ESC !", "U", "t", "uc"}},
        {"uf", 1, T::WrongReply, rcFlashError, "Flash download error", {"ESC !", "U", "t", "uc", "uf", "uf"}},
        {"ue",
         0,
         T::WrongReply,
         rcEepromError,
         "EEprom download error",
         {"ESC !", "U", "t", "uc", "uf", "uf", "uf", "uf", "ue"}},
        {"ux",
         0,
         T::WrongReply,
         rcDownloadError,
         "Download error",
         {"ESC !", "U", "t", "uc", "uf", "uf", "uf", "uf", "ue", "ux"}},
        // A reply that never comes ends the step as a wrong one would.
        {"U", 0, T::NoReply, rcParameterError, "Parameter download error", {"ESC !", "U"}},
        {"t", 0, T::NoReply, rcParameterError, "Parameter download error", {"ESC !", "U", "t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.type == T::NoReply ? " silent" : " refused"));
        muxsim::Fault f;
        f.type = c.type;
        f.command = c.command;
        f.skip = c.skip;
        f.bytes = {'?'};
        sim->ClearFaults();
        sim->InjectFault(f);
        sim->ClearRecord();
        const Answer a = Download("PUMP1", kIcp52);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(Names(DownloadCommands()), c.sent);
        EXPECT_FALSE(State::Downloading(*KForm));
    }
    // The byte inside a block: without it the data are not sent.
    muxsim::Fault f;
    f.type = T::NoReply;
    f.command = "uf";
    f.midReply = true;
    sim->ClearFaults();
    sim->InjectFault(f);
    sim->ClearRecord();
    const Answer a = Download("PUMP1", kIcp52);
    EXPECT_EQ(a.code, rcFlashError);
    EXPECT_EQ(a.text, "Flash download error");
}

TEST_F(ProjectDownload, ProgrammerTypeAndPort) {
    AddProject(MakeProject("Motor", Pattern(100), {}), "Motor.encr");
    for (int32_t ch : {kIsp, kEmpty}) {
        sim->ClearRecord();
        const Answer a = Download("Motor", ch);
        EXPECT_EQ(a.code, rcWrongType) << ch;
        EXPECT_EQ(a.text, "wrong Programmer type") << ch;
        EXPECT_TRUE(DownloadCommands().empty()) << "no download mode";
    }
    // An ICP whose memory test failed is downloaded.
    EXPECT_EQ(Download("Motor", kIcpMemFail).code, rcOk);
}

TEST_F(ProjectDownload, MissingProjectAfterDownloadMode) {
    const Answer a = Download("Nothing", kIcp52);
    EXPECT_EQ(a.code, rcFileNotFound);
    EXPECT_EQ(a.text, "File not found (Add File to Project?)");
    EXPECT_EQ(Names(DownloadCommands()), std::vector<std::string>{"ESC !"});
    EXPECT_FALSE(State::Downloading(*KForm));
    // The device is usable again at once.
    AddProject(MakeProject("Motor", Pattern(100), {}), "Motor.encr");
    EXPECT_EQ(Download("Motor", kIcp52).code, rcOk);
}

TEST_F(ProjectDownload, StaleBytesAreDrainedBeforeTheBlock) {
    AddProject(MakeProject("Motor", Pattern(100), {}), "Motor.encr");
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::Garbage;
    f.command = "a";  // the probe's last reply is followed by stray bytes
    f.bytes = {'x', 'y', 'z'};
    sim->InjectFault(f);
    EXPECT_EQ(Download("Motor", kIcp52).code, rcOk);
}

TEST_F(ProjectDownload, EndlessStreamIsNotTakenForAReply) {
    AddProject(MakeProject("Motor", Pattern(100), {}), "Motor.encr");
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::EndlessStream;
    f.command = "a";  // starts behind the probe's last reply
    f.bytes = {muxsim::kCr};
    f.flood = true;  // bytes wait whenever the drain looks, however the machine is loaded
    sim->InjectFault(f);
    const Answer a = Download("Motor", kIcp52);
    sim->ClearFaults();
    EXPECT_EQ(a.code, rcParameterError);
    EXPECT_EQ(a.text, "Parameter download error");
    EXPECT_EQ(Names(DownloadCommands()), std::vector<std::string>{"ESC !"});
    EXPECT_FALSE(State::Downloading(*KForm));
}

TEST_F(ProjectDownload, FileThatCannotBeOpenedEndsDownloadMode) {
    const std::string path = AddProject(MakeProject("Motor", Pattern(100), {}), "Motor.encr");
    // Exists, but cannot be opened for reading and writing.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    const Answer a = Download("Motor", kIcp52);
    EXPECT_EQ(a.code, rcFileNotFound) << a.text;
    EXPECT_FALSE(State::Downloading(*KForm));
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    ASSERT_TRUE(fixtures::WriteProject(path, MakeProject("Motor", Pattern(100), {})));
    EXPECT_EQ(Download("Motor", kIcp52).code, rcOk) << "not left busy";
}

// A registered file that exists but may not be read: opening it fails outright, and the
// download answers 28 with what failed, leaves download mode and leaves the library usable.
TEST_F(ProjectDownload, AFileThatMayNotBeReadIsNotFoundAndEndsDownloadMode) {
    const std::string path = AddProject(MakeProject("Motor", Pattern(100), {}), "Motor.encr");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    Answer a;
    {
        const testplatform::ThreadWithoutPermissionOverride bound;
        const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe >= 0) {
            ::close(probe);
            GTEST_SKIP() << "the file's mode does not bind this thread";
        }
        a = Download("Motor", kIcp52);
    }
    EXPECT_EQ(a.code, rcFileNotFound) << a.text;
    EXPECT_EQ(a.text.rfind("file cannot be opened: ", 0), 0u) << a.text;
    EXPECT_NE(a.text.find(path), std::string::npos) << a.text;
    EXPECT_FALSE(State::Downloading(*KForm));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(Download("Motor", kIcp52).code, rcOk) << "not left busy";
}

TEST_F(ProjectDownload, NestedCallsAreBusyDuringADownload) {
    AddProject(MakeProject("Motor", Pattern(3000), {}), "Motor.encr");
    Answer nested;
    // Runs at the download's first dispatch step, whatever the tick's rate.
    guint id = g_idle_add(
        [](gpointer p) -> gboolean {
            const uint8_t byte = 1;
            *static_cast<Answer*>(p) = testlib::Call(DownLoadBlockF, &byte, 1, 0, kIcp52);
            return G_SOURCE_REMOVE;
        },
        &nested);
    const Answer a = Download("Motor", kIcp52);
    if (nested.code == -1) g_source_remove(id);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(nested.code, rcBusy);
    EXPECT_EQ(nested.text, "Busy");
}

// The adapter is unplugged when the first Flash block arrives.
class UnpluggedDownload : public EngineTest {
protected:
    // Tells "at once" from a reply time-out in real time.
    uint32_t TickRate() override { return 1; }
    muxsim::Config Configure() override {
        muxsim::Config cfg = EngineTest::Configure();
        cfg.onCommand = [this](const muxsim::Command& c) {
            if (c.name == "uf") sim->HangUp();
        };
        return cfg;
    }
};

TEST_F(UnpluggedDownload, EndsAtOnceWithThePortFailedAndLaterCallsAnswerNoPort) {
    AddProject(MakeProject("Motor", Pattern(5000), {}), "Motor.encr");
    const auto start = std::chrono::steady_clock::now();
    const Answer a = Download("Motor", kIcp52);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "serial port failed");
    // The probe and its waits take about 1.1 s; a reply time-out would add 3 s.
    EXPECT_LT(took, std::chrono::milliseconds(1100 + CHANLINK_REPLY_TIMEOUT_MS));
    EXPECT_FALSE(State::Downloading(*KForm));
    EXPECT_FALSE(KForm->PortOpen());

    const Answer status = testlib::Call(GetProgStatus, kIcp52);
    EXPECT_EQ(status.code, rcNoMultiplexer);
    EXPECT_EQ(status.text, "serial port failed");
    EXPECT_EQ(Download("Motor", kIcp52).code, rcNoMultiplexer);
    EXPECT_EQ(BlockF({1, 2, 3}, 0, kIcp52).code, rcNoMultiplexer);
}

class ProjectDownloadNoPort : public EngineTest {
protected:
    bool SearchAtStart() override { return false; }
};

TEST_F(ProjectDownloadNoPort, NoPortNoDownload) {
    const Answer a = Download("Motor", kIcp52);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "No multiplexer");
    EXPECT_TRUE(sim->Record().empty());
}

}  // namespace
