// Package loading: the input is a program file, searched and loaded as at start-up. With the
// first byte odd, the rest instead describes plain images (kind selector + identification bytes)
// that are packed with valid checksums, so that the identification and set rules get exercised.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/context.h"
#include "fuzz/fuzz_platform.h"
#include "firmware/loader.h"
#include "firmware/program_file.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"
#include "tools/isp-pack/packtool.h"

namespace {

std::vector<uint8_t> PlainImages(const uint8_t* data, size_t size) {
    static const isp::ChipKind kinds[] = {isp::KindNumber(17), isp::KindNumber(18),
                                          isp::KindNumber(28), isp::ChipKind::Classic};
    std::vector<uint8_t> file;
    const size_t chunk = 1 + 192;
    for (size_t at = 0; at + chunk <= size && file.size() < 400000; at += chunk) {
        const isp::ChipKindRow* row = isp::ChipKindRowOf(kinds[data[at] & 3]);
        std::vector<uint8_t> image(row->imageLength(), 0xFF);
        const size_t place = row->fallback ? image.size() - 192 : row->identOffset;
        const size_t n = std::min<size_t>(192, image.size() - place);
        std::copy_n(data + at + 1, n, image.begin() + static_cast<ptrdiff_t>(place));
        std::vector<uint8_t> pkg;
        std::string error;
        if (isp::pack::BuildPackage(image, pkg, error)) file.insert(file.end(), pkg.begin(), pkg.end());
    }
    return file;
}

void ResetLoader(isp::LoaderState& L) {
    for (auto& slot : L.slots) slot = isp::ImageSlot{};
    L.slotCount = 0;
    L.chipKind = isp::ChipKind::None;
    L.packageLength = 0;
    L.programCursor = 0;
    L.chosenProgram = 0;
    L.fileType = 0;
    L.lastChosenType = 0;
    L.identText.clear();
    L.languageCode = 255;
    L.clock24 = 1;
    L.loadedFileName.clear();
    L.programList.clear();
    L.packageList.clear();
    L.severalPrograms = L.readingDone = L.captionFrozen = L.overrideMode = L.loadedFromSlot = false;
    L.setMember.reset();
    L.caption.clear();
    L.versionText.clear();
    L.packageIndex = isp::PackageIndex{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("program", 0);
    if (fd < 0 || size == 0) return 0;
    std::vector<uint8_t> file = (data[0] & 1) ? PlainImages(data + 1, size - 1)
                                              : std::vector<uint8_t>(data + 1, data + size);
    (void)isp::ExecutableImageEnd(file);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()))
        return 0;

    // One context for the whole run (the 2 MB work image is allocated once); every input starts
    // from a fresh loader state and session record.
    static isp::sim::VirtualLoop loop;
    static isp::sim::SimSerialSystem serial(loop);
    static fuzz::NoHid hid;
    static fuzz::ZeroRandom random;
    static fuzz::QuietUi ui{uint16_t{1}};  // the first program of a list
    static fuzz::NoResources resources;
    static isp::Platform platform{loop, serial, hid, random, ui, resources,
                                  "/proc/self/fd/" + std::to_string(fd)};
    static isp::Context ctx(platform, [] {
        isp::Settings s;
        s.serviceMarkerPath = "/nonexistent/marker";
        return s;
    }());
    ResetLoader(ctx.loader);
    ctx.session = isp::SessionRecord{};
    ctx.session.unattended = (size & 2) != 0;
    isp::ReadFiles(ctx);
    if (!ctx.session.endApplication) {
        ctx.loader.programCursor = 1;
        isp::OpenFile(ctx, "", 0, 0);
    }
    return 0;
}
