// The serial-number step: the input box shows the number the device holds, as read.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/policy.h"
#include "engine/serial_number.h"
#include "session_world.h"

namespace isp::test {
namespace {

// Answers the serial-number request (FF 23 3F 0D at 4800 bd) with "#+", the number, its
// complement and a device value in hex, and CR.
class SerialNumberDevice : public sim::SimSerialDevice {
public:
    SerialNumberDevice(sim::SimLine& line, uint32_t number) : line_(line) {
        char text[32];
        std::snprintf(text, sizeof text, "#+%06X%06X%08X\r", number & 0xFFFFFFu,
                      ~number & 0xFFFFFFu, 0x12345678u);
        reply_.assign(text, text + 23);
    }
    void hostOpened(uint32_t, char) override {}
    void hostClosed() override {}
    void hostByte(uint8_t b) override {
        window_ = (window_ << 8) | b;
        if (window_ == 0xFF233F0Du) line_.deviceSend(reply_, 4800);
    }

private:
    sim::SimLine& line_;
    std::vector<uint8_t> reply_;
    uint32_t window_ = 0;
};

TEST(SerialNumber, TheBoxShowsTheNumberAsReadEvenOutOfRange) {
    const struct {
        uint32_t number;
        const char* shown;
        const char* prompt;
    } cases[] = {
        {4242, "[4242]", "Enter new serial number:"},
        {0x100000, "[1048576]", "Serial number in device is invalid."},  // above 1048575
        {0, "[0]", "Serial number in device is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        SessionWorld w;
        sim::SimLine& line = w.ports.addPort("COM2");
        SerialNumberDevice device(line, c.number);
        line.attach(&device);
        w.ctx->rs.PortName = "COM2";
        w.ctx->session.args = {"SetSN"};  // ask for a new number also when the read one is valid
        w.ui.script({"cancel"});
        EXPECT_FALSE(SerialNumberStep(*w.ctx));
        ASSERT_EQ(w.ui.transcript().size(), 1u) << w.panel();
        EXPECT_NE(w.ui.transcript()[0].find(c.shown), std::string::npos) << w.ui.transcript()[0];
        EXPECT_NE(w.ui.transcript()[0].find(c.prompt), std::string::npos) << w.ui.transcript()[0];
    }
}

}  // namespace
}  // namespace isp::test
