// A thousand sessions back to back in one process, as a production line runs for a shift: every
// tenth device arrives erased and is programmed, the others already hold the program. Heap in use
// and open descriptors after the last session are those after the tenth.
#include <gtest/gtest.h>
#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "firmware/loader.h"
#include "session_world.h"

namespace isp::test {
namespace {

size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Heap in use, small blocks and mapped large ones.
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The session world with a front end that keeps nothing, so that only the engine's own memory
// is measured.
struct SoakWorld : SessionProgram, support::VirtualWorld<support::QuietUi, sim::SimHidBus, FixedRandom, Resources> {
    SoakWorld() : SessionProgram({FilePackage{}}), VirtualWorld(programPath, SessionSettings()) {
        context->rs.PortName = "COM1";
        ReadFiles(*context);  // as at start-up
        device = std::make_unique<devsim::SimDevice>(loop, ports, "COM1", Family1Device(context->settings));
    }
    uint32_t program() {
        Context& ctx = *context;
        ctx.session.unattended = true;
        ctx.session.answerMemory = {};
        ctx.session.exitCode &= 0xFFu;
        ctx.loader.programCursor = 1;
        Programowanie(ctx);
        return ctx.session.exitCode & 0xFFu;
    }
    std::unique_ptr<devsim::SimDevice> device;
};

TEST(Soak, AThousandSessionsKeepMemoryAndDescriptorsFlat) {
    SoakWorld w;
    constexpr int kSessions = 1000;
    size_t heapAfterTen = 0, fdsAfterTen = 0;
    int programmed = 0, same = 0;
    for (int i = 1; i <= kSessions; ++i) {
        if (i % 10 == 1) w.device->model().memory().assign(w.device->model().memory().size(), 0xFF);
        const uint32_t code = w.program();
        w.device->model().clearLog();  // the simulator's own record is not the program's memory
        ASSERT_TRUE(code == 5 || code == 6) << "session " << i << " ended with " << code;
        (code == 6 ? programmed : same) += 1;
        if (i == 10) {
            heapAfterTen = HeapInUse();
            fdsAfterTen = OpenDescriptors();
        }
    }
    const size_t heapAtEnd = HeapInUse(), fdsAtEnd = OpenDescriptors();
    std::printf("soak: %d sessions (%d programmed, %d the same); heap in use after 10: %zu B, after %d: %zu B; "
                "open descriptors %zu -> %zu\n",
                kSessions, programmed, same, heapAfterTen, kSessions, heapAtEnd, fdsAfterTen, fdsAtEnd);
    EXPECT_EQ(programmed, kSessions / 10);
    EXPECT_EQ(fdsAtEnd, fdsAfterTen);
    // The allocator's own bookkeeping may move by a few pages; a leak of one session's worth
    // (a block buffer, a status line per session) would show as far more.
    if (heapAfterTen > 0) {
        EXPECT_LT(heapAtEnd, heapAfterTen + 64 * 1024);
    }
}

}  // namespace
}  // namespace isp::test
