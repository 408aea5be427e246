#include "launch_game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records every platform call in order; StartGame succeeds or fails as scripted. It also checks
// that the command line it is handed is the run's own writable 11-byte array, and then writes
// over all of it, as process creation may.
class ScriptedPlatform final : public LauncherPlatform {
public:
    explicit ScriptedPlatform(bool gameStarts) : gameStarts_(gameStarts) {}

    std::vector<std::string> calls;
    const char* commandLineAddress = nullptr;

    void BeginTimerPeriod(unsigned milliseconds) override {
        calls.push_back("BeginTimerPeriod " + std::to_string(milliseconds));
    }

    bool StartGame(char* commandLine) override {
        commandLineAddress = commandLine;
        const bool exactText = std::memcmp(commandLine, "quor12.exe", 11) == 0;
        calls.push_back(std::string("StartGame ") + (exactText ? commandLine : "<other text>"));
        std::memset(commandLine, 'x', 11);
        return gameStarts_;
    }

    void WaitForGame() override { calls.push_back("WaitForGame"); }
    void CloseProcessHandle() override { calls.push_back("CloseProcessHandle"); }
    void CloseThreadHandle() override { calls.push_back("CloseThreadHandle"); }

    void ShowMessage(const char* text, const char* caption) override {
        calls.push_back(std::string("ShowMessage ") + text + " | " + caption);
    }

    void EndTimerPeriod(unsigned milliseconds) override {
        calls.push_back("EndTimerPeriod " + std::to_string(milliseconds));
    }

private:
    bool gameStarts_;
};

struct LaunchCase {
    const char* name;
    bool gameStarts;
    std::vector<std::string> calls;
};

const LaunchCase launchCases[] = {
    {"GameStarts",
     true,
     {"BeginTimerPeriod 1", "StartGame quor12.exe", "WaitForGame", "CloseProcessHandle",
      "CloseThreadHandle", "EndTimerPeriod 1"}},
    {"StartFails",
     false,
     {"BeginTimerPeriod 1", "StartGame quor12.exe", "ShowMessage Cannot run quor12.exe! | Ooops...",
      "EndTimerPeriod 1"}},
};

// Names the row in the test's name and in failure messages.
void PrintTo(const LaunchCase& row, std::ostream* out) {
    *out << row.name;
}

class LaunchGameTest : public testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchGameTest, MakesTheCallsInOrderAndExitsWithZero) {
    ScriptedPlatform platform(GetParam().gameStarts);
    EXPECT_EQ(LaunchGame(platform), 0);
    EXPECT_EQ(platform.calls, GetParam().calls);
}

// The command line is a fresh writable copy on each run: a run after one whose command line was
// written over still passes the exact text, and it is not the literal itself (which identical
// literals share and writing into would crash).
TEST_P(LaunchGameTest, PassesAFreshWritableCopyOfTheCommandLine) {
    for (int run = 0; run < 2; ++run) {
        ScriptedPlatform platform(GetParam().gameStarts);
        LaunchGame(platform);
        ASSERT_GE(platform.calls.size(), 2u);
        EXPECT_EQ(platform.calls[1], "StartGame quor12.exe") << "run " << run;
        EXPECT_NE(static_cast<const void*>(platform.commandLineAddress),
                  static_cast<const void*>("quor12.exe"));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LaunchGameTest, testing::ValuesIn(launchCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
