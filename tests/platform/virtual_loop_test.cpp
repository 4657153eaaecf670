#include <gtest/gtest.h>

#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"

namespace isp::sim {
namespace {

TEST(VirtualLoop, PumpJumpsToNextEventOrLimit) {
    VirtualLoop loop;
    uint32_t t0 = loop.nowMs();
    int ran = 0;
    loop.after(50'000, [&] { ++ran; });
    loop.pump(100);  // jumps to the event at +50 ms
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(loop.nowMs() - t0, 50u);
    loop.pump(100);  // nothing scheduled: the whole 100 ms pass
    EXPECT_EQ(loop.nowMs() - t0, 150u);
}

TEST(VirtualLoop, SleepRunsWorldEventsButNotTimers) {
    VirtualLoop loop;
    int world = 0, timer = 0;
    loop.after(10'000, [&] { ++world; });
    loop.addTimer(5, [&] { ++timer; });
    loop.sleepMs(20);
    EXPECT_EQ(world, 1);
    EXPECT_EQ(timer, 0);
    loop.pump(0);  // overdue timer events run at the next pump
    EXPECT_GE(timer, 1);
}

struct Echo : SimSerialDevice {
    SimLine* line = nullptr;
    uint32_t baud = 0;
    void hostOpened(uint32_t b, char) override { baud = b; }
    void hostClosed() override {}
    void hostByte(uint8_t b) override { line->deviceSend(&b, 1, 115200); }
};

TEST(SimSerial, BytesCrossTheWireAtLineRate) {
    VirtualLoop loop;
    SimSerialSystem sys(loop);
    Echo echo;
    echo.line = &sys.addPort("COM1", &echo);
    auto port = sys.createPort();
    ASSERT_TRUE(port->open("COM1", 115200, 'N'));
    std::vector<uint8_t> data(1152, 0x55);
    uint64_t start = loop.nowUs();
    ASSERT_TRUE(port->write(data.data(), data.size()));
    size_t got = 0;
    while (got < data.size()) {
        loop.pump(100);
        uint8_t buf[64];
        got += port->read(buf, sizeof buf);
    }
    // 1152 bytes of 10 bits at 115200 bd: 100 ms out, the echo lags one byte behind.
    EXPECT_NEAR(double(loop.nowUs() - start), 100'000.0, 200.0);
}

TEST(SimSerial, WrongRateArrivesGarbled) {
    VirtualLoop loop;
    SimSerialSystem sys(loop);
    Echo echo;
    echo.line = &sys.addPort("COM2", &echo);
    auto port = sys.createPort();
    ASSERT_TRUE(port->open("COM2", 9600, 'N'));
    uint8_t b = '?';
    port->write(&b, 1);
    loop.advanceMs(10);
    uint8_t got = 1;
    ASSERT_EQ(port->read(&got, 1), 1u);
    EXPECT_EQ(got, 0x00);
}

}  // namespace
}  // namespace isp::sim
