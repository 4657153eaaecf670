// What a station's exit code says when its result line never came: on Windows the whole code
// (region letter × 256 + result), on POSIX its low byte; a crash status or a code that no
// updater gives is no result, never a success.
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/isp-batch/batch.h"

namespace isp::batch {
namespace {

TEST(BatchExitCode, TheResultIsTheLowByteOnlyBesideARegionLetter) {
    struct Row {
        uint32_t code;
        int result;
    };
    const Row rows[] = {
        {0, 0},
        {4, 4},
        {6, 6},
        {'W' * 256 + 6, 6},
        {'?' * 256 + 5, 5},
        {'B' * 256 + 4, 4},
        {7, -1},              // no such result
        {127, -1},            // the program could not run
        {'W' * 256 + 7, -1},
        {0x0105, -1},         // 0x01 is no region letter
        {0x0103, -1},         // STILL_ACTIVE
        {0xC0000005, -1},     // access violation: its low byte 5 must not read as "already the same"
        {0xC000013A, -1},     // ended by Ctrl+C without a handler
        {0x10006, -1},        // beyond the 16 bits an updater uses
    };
    for (const Row& r : rows) EXPECT_EQ(ResultOfExitCode(r.code), r.result) << std::hex << r.code;
}

TEST(BatchExitCode, AResultLineOutranksTheExitAndAKilledStationHasNoResult) {
    Station lined;
    ApplyProgressLine(lined, R"({"event":"result","result":6,"exit_code":22278})");
    ApplyExit(lined, ProcessEnd{true, 1});
    EXPECT_TRUE(Succeeded(lined));
    EXPECT_EQ(lined.exitCode, 22278u);

    Station crashed;
    ApplyExit(crashed, ProcessEnd{true, 0xC0000005});
    EXPECT_EQ(crashed.result, -1);
    EXPECT_FALSE(Succeeded(crashed));
    EXPECT_NE(StatusLine(crashed).find("ended abnormally"), std::string::npos);

    Station killed;
    ApplyExit(killed, ProcessEnd{false, 6});
    EXPECT_EQ(killed.result, -1);
    EXPECT_FALSE(Succeeded(killed));
}

}  // namespace
}  // namespace isp::batch
