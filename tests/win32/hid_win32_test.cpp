// USB HID through hid.dll and SetupAPI: the parts that need no device as tables, and under Wine
// the bus over the system's own devices (Wine lists two virtual devices of vendor 0x845E).
#include "platform/win32/hid_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hid/hid_session.h"
#include "link/hid_link.h"
#include "link/link.h"
#include "platform/win32/hid_win32_api.h"
#include "platform/win32/win_loop.h"
#include "tests/link/link_fixture.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kWineVendor = 0x845E;

// ---- parts without a device ----

TEST(HidWin32Strings, EndAtTheFirstNulOrTheBufferAndBecomeUtf8) {
    struct Row {
        std::wstring buffer;  // what the driver wrote, NULs included
        size_t capacity;
        std::string expected;
    };
    const Row rows[] = {
        {std::wstring(L"Module\0junk", 11), 11, "Module"},
        {L"ABCD", 4, "ABCD"},            // a string that fills the buffer has no NUL
        {L"ABCD", 2, "AB"},              // never past the buffer
        {L"Z\u00e4hler", 16, "Z\xC3\xA4hler"},
        {L"\xD83D\xDE00", 8, "\xF0\x9F\x98\x80"},  // a pair of surrogates is one character
        {L"A\xD800" L"B", 8, "A\xEF\xBF\xBD" "B"},  // a lone surrogate becomes U+FFFD
        {std::wstring(4, L'\0'), 4, ""},
    };
    for (const Row& r : rows) {
        std::wstring b = r.buffer;
        b.resize(std::max(b.size(), r.capacity));
        EXPECT_EQ(winhid::DeviceString(b.data(), r.capacity), r.expected) << r.expected;
        // The same bytes every time: the re-arrival of a device is recognised by its text.
        EXPECT_EQ(winhid::DeviceString(b.data(), r.capacity), winhid::DeviceString(b.data(), r.capacity));
    }
    EXPECT_EQ(winhid::DeviceString(nullptr, 8), "");
    const wchar_t paths[] = L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)\0ACPI(_SB_)#USB(2)\0";
    EXPECT_EQ(winhid::FirstString(paths, std::size(paths)), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)");
    const wchar_t none[] = L"\0";
    EXPECT_EQ(winhid::FirstString(none, std::size(none)), "");
}

TEST(HidWin32Reports, LengthsFromTheDriver) {
    struct Row {
        unsigned long driver;
        uint16_t expected;
    };
    for (const Row& r : {Row{65, 65}, Row{9, 9}, Row{0, 64}, Row{70000, 64}})
        EXPECT_EQ(winhid::ReportLength(r.driver), r.expected) << r.driver;
}

TEST(HidWin32Reports, AWriteIsPaddedToTheOutputLengthAndNeverCut) {
    struct Row {
        Bytes report;
        size_t length;
        bool ok;
        Bytes expected;
    };
    Bytes full(64, 0x5A);
    full[0] = 1;
    const Row rows[] = {
        {full, 64, true, full},
        {{2, 0xA4, 0x01}, 6, true, {2, 0xA4, 0x01, 0, 0, 0}},
        {full, 63, false, {}},   // longer than the device's report: refused, not cut
        {{}, 64, false, {}},     // no report number
        {{1, 2}, 0, false, {}},  // a device without output reports
    };
    for (const Row& r : rows) {
        Bytes out{9, 9};
        EXPECT_EQ(winhid::OutputReport(r.report, r.length, out), r.ok) << r.length;
        EXPECT_EQ(out, r.expected) << r.length;
    }
}

TEST(HidWin32Reports, OneReadSplitsIntoReportsOfTheInputLength) {
    Bytes buf(150);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
    struct Row {
        size_t n, length;
        std::vector<size_t> sizes;
    };
    const Row rows[] = {
        {64, 64, {64}}, {128, 64, {64, 64}}, {150, 64, {64, 64, 22}}, {0, 64, {}}, {20, 0, {20}},
    };
    for (const Row& r : rows) {
        auto reports = winhid::SplitInputReports(buf.data(), r.n, r.length);
        ASSERT_EQ(reports.size(), r.sizes.size()) << r.n;
        size_t at = 0;
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].size(), r.sizes[i]);
            EXPECT_EQ(reports[i][0], buf[at]) << "each piece starts at its report number";
            at += reports[i].size();
        }
    }
}

HidDeviceInfo Dev(const std::string& path, uint16_t pid = 131) {
    HidDeviceInfo d;
    d.path = path;
    d.vendorId = kHidVendorId;
    d.productId = pid;
    return d;
}

TEST(HidWin32Changes, ComparedByPath) {
    struct Row {
        std::vector<std::string> known, now, arrived, removed;
    };
    const Row rows[] = {
        {{"a", "b"}, {"b", "c"}, {"c"}, {"a"}},
        {{"a"}, {"a"}, {}, {}},
        {{}, {"d", "c", "c"}, {"c", "d"}, {}},  // one arrival per path, in path order
        {{"a", "b"}, {}, {}, {"a", "b"}},
    };
    for (const Row& r : rows) {
        std::map<std::string, HidDeviceInfo> known;
        for (auto& p : r.known) known.emplace(p, Dev(p));
        std::vector<HidDeviceInfo> now;
        for (auto& p : r.now) now.push_back(Dev(p));
        auto c = winhid::CompareDevices(known, now);
        std::vector<std::string> arrived;
        for (auto& d : c.arrived) arrived.push_back(d.path);
        EXPECT_EQ(arrived, r.arrived);
        EXPECT_EQ(c.removed, r.removed);
        EXPECT_EQ(c.any(), !r.arrived.empty() || !r.removed.empty());
    }
    // A device that comes back at the same path with other strings is the same attachment.
    std::map<std::string, HidDeviceInfo> known{{"a", Dev("a", 131)}};
    EXPECT_FALSE(winhid::CompareDevices(known, {Dev("a", 105)}).any());
}

TEST(HidWin32Changes, ADeviceThatDoesNotAnswerIsReadAgainAFewTimesOnly) {
    winhid::PathWatch w;
    const std::set<std::string> ab{"a", "b"};
    EXPECT_TRUE(w.changed(ab));  // nothing read yet
    w.read(ab, {});
    EXPECT_FALSE(w.changed(ab));
    EXPECT_TRUE(w.changed({"a"}));
    EXPECT_TRUE(w.changed({"a", "b", "c"}));

    // "c" does not answer: every tick reads again until it has failed kUnreadableTries times.
    const std::set<std::string> abc{"a", "b", "c"};
    int reads = 0;
    while (w.changed(abc) && reads < 10) {
        w.read(abc, {"c"});
        ++reads;
    }
    EXPECT_EQ(reads, winhid::kUnreadableTries);
    // Unplugged and plugged again, it gets its tries anew.
    w.read(ab, {});
    reads = 0;
    while (w.changed(abc) && reads < 10) {
        w.read(abc, reads == 0 ? std::set<std::string>{"c"} : std::set<std::string>{});
        ++reads;
    }
    EXPECT_EQ(reads, 2);  // one failure, then it answered
}

// ---- the system's devices (Wine: two virtual devices of vendor 0x845E) ----

// Wine's plug-and-play service adds its virtual devices a moment after a new prefix starts: wait
// for them (through the bus's own arrival notice when they come late).
bool WineDevicesPresent() {
    WinLoop loop;
    WinHidBus bus(loop);
    bool present = false;
    for (const HidDeviceInfo& d : bus.enumerate()) present = present || d.vendorId == kWineVendor;
    bus.onArrival = [&](const HidDeviceInfo& d) { present = present || d.vendorId == kWineVendor; };
    const uint32_t start = loop.nowMs();
    while (!present && loop.nowMs() - start < 15000) loop.pump(1000);
    return present;
}

TEST(HidWin32Bus, LoadsTheSystemLibrariesAndListsForeignDevicesWithTheirDetails) {
    ASSERT_TRUE(WineDevicesPresent());
    WinLoop loop;
    WinHidBus all(loop);
    ASSERT_TRUE(all.available());
    const std::vector<HidDeviceInfo> devices = all.enumerate();
    int wine = 0;
    for (const HidDeviceInfo& d : devices) {
        EXPECT_FALSE(d.path.empty());
        EXPECT_GE(d.inputReportLength, 1u);
        if (d.vendorId == kWineVendor) ++wine;
    }
    EXPECT_GE(wine, 1) << "Wine's own virtual HID devices are listed";
    // The same call twice gives the same text (the re-arrival test depends on it).
    const std::vector<HidDeviceInfo> again = all.enumerate();
    ASSERT_EQ(again.size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(DeviceName(again[i]), DeviceName(devices[i]));

    // The program's bus lists its own vendor only.
    WinHidBus own(loop, kHidVendorId);
    for (const HidDeviceInfo& d : own.enumerate()) EXPECT_EQ(d.vendorId, kHidVendorId);
}

TEST(HidWin32Bus, WithoutTheSystemLibrariesUsbIsNotSupported) {
    const std::pair<const wchar_t*, const wchar_t*> libraries[] = {
        {L"isp-no-such-hid.dll", L"setupapi.dll"},
        {L"hid.dll", L"isp-no-such-setupapi.dll"},
        {L"hid.dll", L"kernel32.dll"},  // a library without the functions
    };
    for (const auto& names : libraries) {
        WinLoop loop;
        WinHidBus bus(loop, 0, std::make_unique<win32::HidApi>(names.first, names.second));
        EXPECT_FALSE(bus.available());
        EXPECT_TRUE(bus.enumerate().empty());
        EXPECT_EQ(bus.open("\\\\?\\hid#vid_845e&pid_0001#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}"), 0);
        std::string error;
        uint32_t code = 1;
        EXPECT_FALSE(bus.write(1, {1, 2}, error, code));
        EXPECT_EQ(error, "USB is not supported on this system");
        EXPECT_EQ(code, 0u);
        bus.rescanNow();
        bus.close(1);
        loop.pump(0);
    }
}

TEST(HidWin32Bus, NothingChangedRaisesNoNotice) {
    ASSERT_TRUE(WineDevicesPresent());
    WinLoop loop;
    WinHidBus bus(loop);
    int notices = 0;
    bus.onChange = [&] { ++notices; };
    bus.onArrival = [&](const HidDeviceInfo&) { ++notices; };
    bus.onRemoval = [&](const std::string&) { ++notices; };
    bus.rescanNow();
    const uint32_t start = loop.nowMs();
    while (loop.nowMs() - start < 1200) loop.pump(1200);  // two timer rounds
    EXPECT_EQ(notices, 0);
}

TEST(HidWin32Bus, UnknownHandlesAndPathsAreHarmless) {
    WinLoop loop;
    WinHidBus bus(loop);
    bus.close(0);
    bus.close(12345);
    std::string error;
    uint32_t code = 0;
    EXPECT_FALSE(bus.write(7, {1, 2, 3}, error, code));
    EXPECT_EQ(code, 0x48Fu);  // ERROR_DEVICE_NOT_CONNECTED, as the link shows it
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(bus.open(""), 0);
    EXPECT_EQ(bus.open("\\\\?\\hid#vid_24d5&pid_0083#nothing#{4d1e55b2-f16f-11cf-88cb-001111000030}"), 0);
    EXPECT_EQ(bus.open("\xFF\xFE not text"), 0);
}

TEST(HidWin32Bus, AnOpenDeviceWritesWithinItsTimeAndClosesAtOnceWhileItsReadWaits) {
    WinLoop loop;
    WinHidBus bus(loop);
    int opened = 0;
    for (const HidDeviceInfo& d : bus.enumerate()) {
        const HidHandle h = bus.open(d.path);
        if (h == 0) continue;  // a device the system keeps for itself
        ++opened;
        loop.pump(50);  // the reader thread has its read pending
        // A write the device does not take (Wine's devices have no output report) fails within
        // its time with the system's text and code; one it takes succeeds.
        std::string error;
        uint32_t code = 0;
        uint32_t start = loop.nowMs();
        if (!bus.write(h, {0, 1}, error, code)) {
            EXPECT_FALSE(error.empty());
            EXPECT_NE(code, 0u) << error;
        }
        EXPECT_LT(loop.nowMs() - start, winhid::kWriteWaitMs + 1000) << d.path;
        start = loop.nowMs();
        bus.close(h);
        EXPECT_LT(loop.nowMs() - start, 1000u) << d.path;
        EXPECT_FALSE(bus.write(h, {0, 1}, error, code)) << "a closed handle is gone";
        EXPECT_EQ(code, 0x48Fu);
    }
    if (opened == 0) GTEST_SKIP() << "no HID device of this system can be opened for reading";
}

// A session for a USB type over the system's bus finds no device of its own (Wine's devices are
// of another vendor), says so and ends at the unattended limit.
struct WinHidWorld : support::VirtualWorld<linktest::Ui, WinHidBus, support::FixedRandom, support::NoResources> {
    static Settings Limited() {
        Settings s;
        s.unattendedLimitMs = 3000;
        return s;
    }
    WinHidWorld() : VirtualWorld(support::kNoProgramFile, Limited()) {}
    Context& ctx = *context;
};

TEST(HidWin32Bus, AUsbSessionFindsNoDeviceOfItsOwnAmongWinesDevices) {
    ASSERT_TRUE(WineDevicesPresent());
    WinHidWorld w;
    ASSERT_TRUE(w.hid.available());
    bool foreign = false;
    for (const HidDeviceInfo& d : w.hid.enumerate()) {
        foreign = foreign || d.vendorId == kWineVendor;
        for (uint16_t type : {uint16_t(100), uint16_t(105), uint16_t(131), uint16_t(138), uint16_t(154)}) {
            w.ctx.session.deviceType = type;
            EXPECT_FALSE(HidDeviceWanted(w.ctx, d)) << type << " " << DeviceName(d);
        }
    }
    EXPECT_TRUE(foreign);

    w.ctx.session.deviceType = 131;
    w.ctx.session.unattended = true;
    w.ctx.session.sessionRunning = true;
    LinkAttach(w.ctx);
    EXPECT_EQ(PrepareHidLink(w.ctx), HidLinkResult::LimitReached);
    EXPECT_TRUE(w.ctx.link.hidList.empty());
    EXPECT_EQ(w.ctx.link.currentHid, 0);
    EXPECT_TRUE(w.ui.sawLineStarting("Plug the USB cable")) << ::testing::PrintToString(w.ui.lines());
}

}  // namespace
}  // namespace isp
