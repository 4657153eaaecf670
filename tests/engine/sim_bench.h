#pragma once
// A host context and a simulated device already in ISP mode on COM1, in virtual time.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/isp_module/chip_table.h"
#include "engine/programming.h"
#include "engine_fixture.h"
#include "tools/devsim/sim_device.h"

namespace isp::test {

namespace ds = isp::devsim;

// The simulator numbers the classic kind 0.
inline int DevKind(int kind) { return kind == kClassicKind ? ds::kClassicKind : kind; }

class SimBench {
public:
    explicit SimBench(std::unique_ptr<sim::VirtualLoop> loop = std::make_unique<sim::VirtualLoop>())
        : w(std::move(loop)) {}
    SimWorld w;
    Context& ctx = *w.ctx;
    std::unique_ptr<ds::SimDevice> dev;
    std::vector<uint8_t> image;

    static ds::DeviceProfile Profile(int kind, uint16_t type = 5) {
        ds::DeviceProfile p = ds::DeviceProfile::forKind(DevKind(kind));
        p.start = ds::StartMode::Isp;
        p.waitBaud = 115200;
        p.typeCode = type;
        return p;
    }
    // An image of the kind with stored tables that agree with the device.
    static std::vector<uint8_t> MakeImage(int kind, uint32_t seed = 1,
                                          const std::set<uint32_t>& blank = {}) {
        const auto ident = ds::makeIdentBlock(5, "1.23");
        return ds::makeImage(*ds::chipKind(DevKind(kind)), &ident, seed, blank);
    }

    // Loads `img` as the host's work image of the kind, for a device of type `type`.
    void Load(int kind, uint16_t type, const std::vector<uint8_t>& img) {
        const ChipRow& row = *ChipRowByNumber(kind);
        ctx.session.deviceType = type;
        ctx.loader.chipKind = KindNumber(kind);
        ctx.loader.packageLength = row.packageLength;
        std::fill(ctx.loader.workImage.begin(), ctx.loader.workImage.end(), 0);
        std::copy(img.begin(), img.end(), ctx.loader.workImage.begin());
        image = img;
    }
    // Attaches the device to COM1 and opens the host's port at 115200 bd.
    bool Start(const ds::DeviceProfile& p) {
        dev = std::make_unique<ds::SimDevice>(w.loop, w.ports, "COM1", p);
        return ctx.rs.RSopen("COM1", 1, 'N');
    }
    // Sync, module identification with its version step, device identification.
    bool Identify() {
        ModuleIdentity id;
        return SyncSession(ctx) && IdentifyModule(ctx, id) && ShowModuleVersion(ctx, id) &&
               ReadDeviceIdentity(ctx);
    }

    const std::vector<std::string>& Log() { return dev->model().log(); }
    std::vector<std::string> LogLines(const std::string& start) {
        std::vector<std::string> out;
        for (const auto& l : Log())
            if (l.rfind(start, 0) == 0) out.push_back(l);
        return out;
    }
    bool Logged(const std::string& fragment) {
        return std::any_of(Log().begin(), Log().end(),
                           [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
    }
    // The block number of a "CHECK x block=N ..." log line.
    static uint32_t CheckBlock(const std::string& line) {
        const auto at = line.find("block=");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(line.substr(at + 6)));
    }
    // Device memory equals the image over the kind's written blocks.
    bool MemoryHoldsImage(int kind) {
        const ChipRow& row = *ChipRowByNumber(kind);
        const auto& mem = dev->model().memory();
        const size_t from = row.firstBlock * kBlockSize, to = row.blocks * kBlockSize;
        if (mem.size() < to || image.size() < to) return false;
        return std::equal(image.begin() + static_cast<std::ptrdiff_t>(from),
                          image.begin() + static_cast<std::ptrdiff_t>(to),
                          mem.begin() + static_cast<std::ptrdiff_t>(from));
    }
};

}  // namespace isp::test
