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

// What the host writes reaches the device one byte at a time, each when its ten bits have crossed
// at the host's rate, in order, and a second write queues behind the bytes still on the wire.
struct Recorder : SimSerialDevice {
    VirtualLoop* loop = nullptr;
    std::vector<std::pair<uint8_t, uint64_t>> got;  // byte, arrival (us)
    void hostOpened(uint32_t, char) override {}
    void hostClosed() override {}
    void hostByte(uint8_t b) override { got.emplace_back(b, loop->nowUs()); }
};

TEST(SimSerial, HostBytesArriveOneByOneAtTheHostRate) {
    VirtualLoop loop;
    SimSerialSystem sys(loop);
    Recorder dev;
    dev.loop = &loop;
    SimLine& line = sys.addPort("COM1", &dev);
    uint64_t tapped = 0;
    line.wireTap = [&](bool toDevice, uint64_t s, uint64_t e) { tapped += toDevice ? e - s : 0; };
    auto port = sys.createPort();
    ASSERT_TRUE(port->open("COM1", 9600, 'N'));
    const uint64_t t0 = loop.nowUs();
    const uint8_t first[] = {1, 2, 3};
    ASSERT_TRUE(port->write(first, 3));
    loop.advanceMs(1);  // 1 ms later, with the first byte not yet across
    EXPECT_TRUE(dev.got.empty());
    const uint8_t second[] = {4};
    ASSERT_TRUE(port->write(second, 1));
    loop.advanceMs(10);
    ASSERT_EQ(dev.got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dev.got[i].first, i + 1);
        // 10 bits at 9600 bd: 1041.67 us per byte; a byte arrives at the microsecond its last bit ends.
        EXPECT_EQ(dev.got[i].second - t0, ((i + 1) * SimLine::byteTimeNs(9600, 'N') + 999) / 1000);
    }
    EXPECT_EQ(tapped, 4 * SimLine::byteTimeNs(9600, 'N'));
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
