// Replies of the ISP module as a device (or a line fault) may send them; the first byte picks the
// reply: 0 identification, 1 register block, 2 chip ID, 3 a secure reply read from the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/context.h"
#include "fuzz/fuzz_platform.h"
#include "engine/module_entry/register_block.h"
#include "engine/module_entry/secure_frames.h"
#include "engine/programming.h"
#include "link/link.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"

namespace {

// The device end: silent; the test puts the reply on the line itself.
class Silent : public isp::sim::SimSerialDevice {
public:
    void hostOpened(uint32_t, char) override {}
    void hostClosed() override {}
    void hostByte(uint8_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0] & 3;
    const isp::Bytes reply(data + 1, data + size);
    switch (pick) {
    case 0: {
        isp::Bytes r = reply;
        (void)isp::JudgeModuleReply(r);
        return 0;
    }
    case 1: {
        const isp::RegionInfo info = isp::DecodeRegisterBlock(reply);
        if (info.text.size() > 64) std::abort();
        return 0;
    }
    default:
        break;
    }
    // One context for the whole run; each input starts from a fresh link and session.
    static isp::sim::VirtualLoop loop;
    static isp::sim::SimSerialSystem serial(loop);
    static Silent device;
    static isp::sim::SimLine& line = serial.addPort("COM1", &device);
    static fuzz::NoHid hid;
    static fuzz::ZeroRandom random;
    static fuzz::QuietUi ui;
    static fuzz::NoResources resources;
    static isp::Platform platform{loop, serial, hid, random, ui, resources, "/nonexistent/isp"};
    static isp::Context ctx(platform, isp::Settings{});
    ctx.session = isp::SessionRecord{};
    ctx.link = isp::LinkState{};
    ctx.session.deviceType = 94;
    if (pick == 2) {
        isp::ApplyChipId(ctx, reply.data(), reply.size());
        return 0;
    }
    ctx.rs.PortName = "COM1";
    if (!ctx.rs.RSinit(1, 'N')) return 0;
    line.deviceSend(reply, 115200);
    const isp::Bytes text = isp::ReceiveSecure(ctx);
    if (text.size() > 255) std::abort();
    ctx.rs.RSdone();
    return 0;
}
