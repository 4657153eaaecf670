// The Windows serial ports through the system. Without hardware only the failures can be tested;
// with ISP_TEST_COM_PORT naming a port whose far end echoes every byte (under Wine: a Linux
// pseudo-terminal registered under HKLM\Software\Wine\Ports), the round trips run too.
#include "platform/win32/serial_win32.h"

#include "platform/win32/serial_dcb.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace isp {
namespace {

// Wine does not keep a COM port to its first opener (it ignores the no-sharing request there).
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string EchoPort() {
    const char* p = std::getenv("ISP_TEST_COM_PORT");
    return p ? std::string(p) : std::string();
}

// Pumps until `want` bytes have come or `ms` passed; returns what came.
std::vector<uint8_t> Collect(WinLoop& loop, ISerialPort& port, size_t want, uint32_t ms) {
    std::vector<uint8_t> got;
    const uint32_t start = loop.nowMs();
    while (got.size() < want && loop.nowMs() - start < ms && !port.lost()) {
        uint8_t buf[512];
        size_t n = port.read(buf, sizeof buf);
        if (n == 0) {
            loop.pump(ms - (loop.nowMs() - start));
            continue;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

TEST(WinSerial, PortNotInTheListFailsWithATextNamingIt) {
    WinLoop loop;
    WinSerialSystem sys(loop);
    EXPECT_FALSE(sys.portExists("COM250"));
    auto port = sys.createPort();
    EXPECT_FALSE(port->open("COM250", 115200, 'N'));
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->lastError(), "COM250: no such port");
    EXPECT_EQ(port->lastErrorCode(), uint32_t(ERROR_FILE_NOT_FOUND));
    // A closed port does nothing and says so.
    uint8_t b = 0;
    EXPECT_EQ(port->available(), 0u);
    EXPECT_EQ(port->read(&b, 1), 0u);
    EXPECT_FALSE(port->write(&b, 1));
    EXPECT_FALSE(port->getCTS());
    port->setDTR(true);
}

TEST(WinSerial, NameThatIsADevicePathIsNeverOpened) {
    WinLoop loop;
    WinSerialSystem sys(loop);
    auto port = sys.createPort();
    for (const char* name : {"\\\\.\\PhysicalDrive0", "C:\\Windows\\win.ini", "NUL", "CONIN$"}) {
        EXPECT_FALSE(port->open(name, 9600, 'N')) << name;
        EXPECT_NE(port->lastError().find(name), std::string::npos) << port->lastError();
    }
}

TEST(WinSerial, ListedPortsAreComNamesThatExist) {
    WinLoop loop;
    WinSerialSystem sys(loop);
    const auto ports = sys.listPorts();
    for (const auto& p : ports) {
        EXPECT_FALSE(p.empty());
        EXPECT_EQ(p.find('\0'), std::string::npos);
        EXPECT_TRUE(sys.portExists(p)) << p;
    }
    const std::string echo = EchoPort();
    if (!echo.empty()) {
        EXPECT_NE(std::find(ports.begin(), ports.end(), echo), ports.end()) << echo << " is not listed";
    }
}

class EchoPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = EchoPort();
        if (name_.empty()) GTEST_SKIP() << "ISP_TEST_COM_PORT names no echoing port";
    }
    std::string name_;
    WinLoop loop_;
    WinSerialSystem sys_{loop_};
};

TEST_F(EchoPortTest, BytesComeBackAtEveryStandardRateAndPumpWakesForThem) {
    auto port = sys_.createPort();
    // The rates a pseudo-terminal under Wine can take; 6400 and 28800 are not among them.
    for (uint32_t baud : {115200u, 57600u, 38400u, 19200u, 9600u, 4800u, 2400u, 1200u}) {
        ASSERT_TRUE(port->open(name_, baud, 'N')) << baud << ": " << port->lastError();
        EXPECT_EQ(static_cast<WinSerialPort&>(*port).rateReadBack(), baud);
        const std::string text = "rate " + std::to_string(baud);
        ASSERT_TRUE(port->write(reinterpret_cast<const uint8_t*>(text.data()), text.size())) << port->lastError();
        const auto got = Collect(loop_, *port, text.size(), 3000);
        EXPECT_EQ(std::string(got.begin(), got.end()), text) << baud;
        EXPECT_EQ(port->available(), 0u);
        port->close();
    }
}

TEST_F(EchoPortTest, ReplyWakesABlockedPumpWithinMilliseconds) {
    auto port = sys_.createPort();
    ASSERT_TRUE(port->open(name_, 115200, 'N')) << port->lastError();
    uint64_t worstUs = 0, totalUs = 0;
    const int rounds = 50;
    for (int i = 0; i < rounds; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        const uint64_t start = loop_.nowUs();
        ASSERT_TRUE(port->write(&b, 1));
        // One long pump: it must end when the byte arrives, not when its time is up.
        while (port->available() == 0 && loop_.nowUs() - start < 5'000'000) loop_.pump(5000);
        const uint64_t us = loop_.nowUs() - start;
        uint8_t back = 0;
        ASSERT_EQ(port->read(&back, 1), 1u);
        EXPECT_EQ(back, b);
        worstUs = std::max(worstUs, us);
        totalUs += us;
    }
    std::printf("round trip over %s: mean %.3f ms, worst %.3f ms\n", name_.c_str(), double(totalUs) / 1000.0 / rounds,
                double(worstUs) / 1000.0);
    EXPECT_LT(worstUs, 1'000'000u) << "a reply must end the wait, not its time limit";
}

TEST_F(EchoPortTest, LongWriteCompletesAndEveryEchoedByteIsKept) {
    auto port = sys_.createPort();
    ASSERT_TRUE(port->open(name_, 115200, 'E')) << port->lastError();
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ASSERT_TRUE(port->write(data.data(), data.size())) << port->lastError();
    const auto got = Collect(loop_, *port, data.size(), 10000);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST_F(EchoPortTest, PortIsExclusiveAndOpensAgainAfterClose) {
    auto first = sys_.createPort();
    auto second = sys_.createPort();
    ASSERT_TRUE(first->open(name_, 9600, 'N')) << first->lastError();
    if (!UnderWine()) {
        EXPECT_FALSE(second->open(name_, 9600, 'N'));
        EXPECT_EQ(second->lastError(), name_ + ": in use by another program");
    }
    first->close();
    ASSERT_TRUE(second->open(name_, 19200, 'O')) << second->lastError();
    // Reopening through the same object closes the port first.
    ASSERT_TRUE(second->open(name_, 4800, 'E')) << second->lastError();
}

TEST_F(EchoPortTest, ModemLinesNeverFailTheOpenOrTheTraffic) {
    auto port = sys_.createPort();
    ASSERT_TRUE(port->open(name_, 115200, 'N')) << port->lastError();
    port->setDTR(true);
    port->setRTS(true);
    (void)port->getCTS();  // false where there are no modem lines
    port->setDTR(false);
    port->setRTS(false);
    EXPECT_TRUE(port->isOpen());
    EXPECT_FALSE(port->lost());
    const uint8_t ping[] = {'?', '!'};
    ASSERT_TRUE(port->write(ping, sizeof ping));
    const auto got = Collect(loop_, *port, 2, 3000);
    EXPECT_EQ(std::string(got.begin(), got.end()), "?!");
}

TEST_F(EchoPortTest, NonStandardRateOpensOnlyWhenTheDriverKeepsIt) {
    auto port = sys_.createPort();
    for (uint32_t baud : {6400u, 28800u}) {
        if (port->open(name_, baud, 'N')) {
            EXPECT_TRUE(SerialRateMatches(baud, static_cast<WinSerialPort&>(*port).rateReadBack()));
            port->close();
        } else {
            // The driver fell back to another rate (Wine on a pseudo-terminal: 38400).
            EXPECT_NE(port->lastError().find(std::to_string(baud) + " bd"), std::string::npos) << port->lastError();
            std::printf("%s at %u bd: %s\n", name_.c_str(), baud, port->lastError().c_str());
        }
    }
}

}  // namespace
}  // namespace isp
