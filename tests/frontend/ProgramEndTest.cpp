// The program as it runs, closed while a download's call runs: by a signal
// from outside (many rounds, each at another point of the download), by the
// program's own close and by the window manager's close request. The window
// stays on screen with its commands disabled and says why until the call has
// returned; then the process ends, within a bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrontendFixture.h"
#include "ProjectFileBuilder.h"
#include "Simulator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// What the status line says while the program waits for the running download.
const std::string kClosingLine = "closing after the running download";

// Bounds, generous for a loaded machine and a sanitizer build: none of them
// is a timing check.
constexpr int kLineBoundMs = 60000;
constexpr int kEndBoundMs = 30000;

class ChanviewProcess {
public:
    ChanviewProcess(const std::string& closeBy, const std::string& project, const std::string& dir,
                    const std::string& port) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string var = *e;
            for (const char* own : {"CHANLINK_COM", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "QT_QPA_PLATFORM="}) {
                if (var.rfind(own, 0) == 0) var.clear();
            }
            if (var.empty()) continue;
            env.push_back(var);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_DATA_HOME=" + dir + "/data");
        env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
        env.push_back("CHANLINK_COM1=" + port);
        for (int n = 2; n <= 9; ++n) env.push_back("CHANLINK_COM" + std::to_string(n) + "=" + dir + "/no-port");
        std::vector<char*> envp;
        for (std::string& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string exe = CHANVIEW_DRIVER_PATH;
        std::string settings = dir + "/Chanview.ini";
        std::string mode = closeBy;
        std::string file = project;
        char* argv[] = {exe.data(), mode.data(), file.data(), settings.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~ChanviewProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    bool Started() const { return pid_ > 0; }
    void Signal(int signo) const { ::kill(pid_, signo); }

    // The next line the program writes; nullopt when none comes within ms.
    std::optional<std::string> NextLine(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[512];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // The program's exit status once it has ended within ms; nullopt while it runs.
    std::optional<int> Ended(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class ProgramEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = frontend_test::MakeTempDir("chanview-end-");
        ASSERT_FALSE(dir_.empty());
        muxsim::Config cfg;
        // Programmers on every channel: a search waits for none that is missing.
        cfg.channels.fill(frontend_test::Icp('6', '2'));
        cfg.pace = true;  // the download lasts seconds
        sim_ = std::make_unique<muxsim::Simulator>(cfg);
        ASSERT_TRUE(sim_->Start());
        project_ = dir_ + "/Motor.encr";
        ASSERT_TRUE(fixtures::WriteProject(
            project_, fixtures::MakeProject("Motor", fixtures::Pattern(12000, 3), fixtures::Pattern(64, 9))));
    }
    void TearDown() override {
        process_.reset();
        if (sim_) sim_->Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    int FlashBlocks() const {
        int n = 0;
        for (const muxsim::Command& c : sim_->Record()) n += c.name == "uf" && c.channel == 0;
        return n;
    }

    // Runs the program up to its download; `close` asks for the close (or
    // nothing, when the program closes itself). Then checks what the window
    // showed, that the download ended whole and that the process ended.
    void CloseDuringTheDownload(const std::string& closeBy, const std::function<void()>& close) {
        process_ = std::make_unique<ChanviewProcess>(closeBy, project_, dir_, sim_->SlavePath());
        ASSERT_TRUE(process_->Started());
        ASSERT_EQ(process_->NextLine(kLineBoundMs), "downloading");
        close();
        const std::optional<std::string> closing = process_->NextLine(kLineBoundMs);
        ASSERT_TRUE(closing);
        EXPECT_EQ(*closing, "closing shown disabled " + kClosingLine);
        ASSERT_EQ(process_->NextLine(kLineBoundMs), "returned");
        EXPECT_EQ(process_->Ended(kEndBoundMs), 0) << "the program still runs after its call returned";
        EXPECT_EQ(sim_->Project(0).Name(), "Motor");  // the running download was finished
        std::ifstream ini(dir_ + "/Chanview.ini");
        std::stringstream text;
        text << ini.rdbuf();
        EXPECT_NE(text.str().find("ComPort=0"), std::string::npos) << text.str();
    }

    std::string dir_;
    std::string project_;
    std::unique_ptr<muxsim::Simulator> sim_;
    std::unique_ptr<ChanviewProcess> process_;
};

class ProgramEndBySignalTest : public ProgramEndTest, public ::testing::WithParamInterface<int> {};

}  // namespace

// Each round signals at another point of the download: after 0, 1, 2 or 3
// Flash blocks, SIGTERM and SIGINT in turn; the rounds run side by side.
TEST_P(ProgramEndBySignalTest, SignalDuringADownloadEndsTheProgramOnceItsCallReturns) {
    const int round = GetParam();
    const int blocks = round % 4;
    const int signo = round % 2 == 0 ? SIGTERM : SIGINT;
    CloseDuringTheDownload("signal", [&] {
        ASSERT_TRUE(frontend_test::WaitFor([&] { return FlashBlocks() >= blocks; }, kLineBoundMs));
        process_->Signal(signo);
    });
}
INSTANTIATE_TEST_SUITE_P(Rounds, ProgramEndBySignalTest, ::testing::Range(0, 24));

TEST_F(ProgramEndTest, ClosingTheWindowDuringADownloadEndsTheProgramOnceItsCallReturns) {
    CloseDuringTheDownload("window", [] {});
}

TEST_F(ProgramEndTest, WindowManagerCloseDuringADownloadEndsTheProgramOnceItsCallReturns) {
    CloseDuringTheDownload("manager", [] {});
}
