// The USB HID link in virtual time over the simulated HID bus.
#include <gtest/gtest.h>

#include "link/frames.h"
#include "link/hid_link.h"
#include "link_fixture.h"

namespace isp::linktest {
namespace {

// Only serial and location vary between tests; they drive DeviceName and the matching on reattach.
HidDeviceInfo Device(uint16_t pid, std::string serial, std::string location = "1-2") {
    HidDeviceInfo d;
    d.vendorId = kHidVendorId;
    d.productId = pid;
    d.product = "Module";
    d.serial = std::move(serial);
    d.manufacturer = "Maker";
    d.location = std::move(location);
    return d;
}

// A world whose session drives USB device type t, with one device plugged and selected.
struct HidWorld : World {
    std::string path;
    explicit HidWorld(uint16_t t = 131, HidDeviceInfo d = Device(131, "A1")) : World(t) {
        path = hid.plug(d);
        loop.pump(0);  // arrival and change notices
        ui.selection = 0;
        LBhiddevsDblClick(ctx);
    }
    // An input report of the framed family: report number 1, then 63 data bytes.
    void framed(uint8_t seq, const Bytes& content, uint8_t number = 1, size_t dataLen = 63) {
        // The report is dataLen + 1 bytes, zero-padded, and content that does not fit is cut off.
        Bytes r(dataLen + 1, 0);
        r[0] = number;
        r[1] = seq;
        for (size_t i = 0; i < content.size() && i + 2 < r.size(); ++i) r[2 + i] = content[i];
        hid.deviceSend(path, r);
        // Pumping runs HIDData before framed returns.
        loop.pump(0);
    }
    Bytes drain() {
        Bytes out;
        uint8_t b;
        while (LinkRead(ctx, b)) out.push_back(b);
        return out;
    }
};

// Tags follow the strings present: N for product, S for serial, M for manufacturer, after V/I with
// 4-digit lower-case hex IDs.
TEST(DeviceName, TagsFollowTheStringsThatExist) {
    struct Row {
        HidDeviceInfo d;
        std::string expected;
    };
    HidDeviceInfo bare;
    bare.vendorId = 0x24D5;
    bare.productId = 0x83;
    HidDeviceInfo noSerial = Device(0x83, "");
    HidDeviceInfo full = Device(0x83, "SN-7");
    for (const Row& r : {Row{bare, "V/I = 24d5 0083"}, Row{noSerial, "V/I/N/M = 24d5 0083 Module Maker"},
                         Row{full, "V/I/N/S/M = 24d5 0083 Module SN-7 Maker"}}) {
        EXPECT_EQ(DeviceName(r.d), r.expected);
    }
    HidDeviceInfo longName = Device(1, "");
    // 253 x plus two two-byte characters pushes the name past 255 bytes, so it must be shortened.
    longName.product = std::string(253, 'x') + "\xC3\xA9\xC3\xA9";  // ends in two-byte characters
    std::string name = DeviceName(longName);
    EXPECT_LE(name.size(), 255u);
    // The last byte must not be a lead byte of the form 11xxxxxx.
    EXPECT_NE(static_cast<uint8_t>(name.back()) & 0xC0, 0xC0);  // not cut inside a character
}

TEST(DeviceFilter, VendorAndProductRules) {
    struct Row {
        uint16_t type;
        bool file131, file154;
        uint16_t vid, pid;
        bool listed;
    };
    // From the rows: type 105 lists vendor 24D5 product 105 only; type 100 lists 105 but not 100;
    // with 131 in the file, type 100 lists 131 and not 105; type 154 with both members lists 154
    // and 131.
    const Row rows[] = {
        {105, false, false, 0x24D5, 105, true},  {105, false, false, 0x24D5, 106, false},
        {105, false, false, 0x1234, 105, false}, {100, false, false, 0x24D5, 105, true},
        {100, false, false, 0x24D5, 100, false}, {138, false, false, 0x24D5, 138, true},
        {100, true, false, 0x24D5, 131, true},   {100, true, false, 0x24D5, 105, false},
        {154, true, true, 0x24D5, 154, true},    {154, true, true, 0x24D5, 131, true},
    };
    for (const Row& r : rows) {
        World w(r.type);
        w.ctx.loader.setMember.set(131, r.file131);
        w.ctx.loader.setMember.set(154, r.file154);
        HidDeviceInfo d = Device(r.pid, "x");
        d.vendorId = r.vid;
        EXPECT_EQ(HidDeviceWanted(w.ctx, d), r.listed) << r.type << " " << r.pid;
    }
}

TEST(HidChange, ListsMatchingDevicesAndShowsTheOnlyOneInTheStatusBar) {
    World w(131);
    w.hid.plug(Device(131, "A1"));
    w.hid.plug(Device(132, "B2"));  // other product: not listed
    w.loop.pump(0);
    ASSERT_EQ(w.ui.hidLines.size(), 1u);
    // One listed device shows its product and serial in the status bar; a second one empties it.
    EXPECT_EQ(w.ui.statusBar1, " Module  A1");
    w.hid.plug(Device(131, "A2"));  // same IDs, second unit: two lines
    w.loop.pump(0);
    EXPECT_EQ(w.ui.hidLines.size(), 2u);
    EXPECT_EQ(w.ui.statusBar1, " ");
}

TEST(HidChange, SerialTypesIgnoreUsbNotices) {
    World w(1);
    w.hid.plug(Device(1, "A1"));
    w.loop.pump(0);
    EXPECT_TRUE(w.ui.hidLines.empty());
    // The status bar keeps its starting text, so type 1 made no USB update at all.
    EXPECT_EQ(w.ui.statusBar1, "(unset)");
}

TEST(HidData, FramedReassembly) {
    // Reply "ABCDEFG...": count field then data, over reports 00 and 81.
    Bytes reply(100);
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i + 1);
    // Count 00 64 is 100. The first report takes 62 of the 102 bytes and the 81 report takes the
    // other 40.
    Bytes buf{0x00, 0x64};
    buf.insert(buf.end(), reply.begin(), reply.end());
    Bytes part0(buf.begin(), buf.begin() + 62), part1(buf.begin() + 62, buf.end());
    Bytes other(62, 0xEE);

    struct Step {
        uint8_t seq;
        const Bytes* content;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        bool complete;
    };
    const Row rows[] = {
        {"00_then_81", {{0x00, &part0}, {0x81, &part1}}, true},
        {"01_first_is_ignored", {{0x01, &other}, {0x00, &part0}, {0x81, &part1}}, true},
        {"00_midway_restarts", {{0x00, &other}, {0x00, &part0}, {0x81, &part1}}, true},
        {"81_without_00", {{0x81, &part1}}, false},
        {"sequence_3_never_matches", {{0x00, &part0}, {0x01, &other}, {0x02, &other}, {0x83, &part1}}, false},
    };
    for (const Row& r : rows) {
        HidWorld w;
        for (const Step& s : r.steps) {
            if (r.complete) {
                // Checked before each report, so nothing may come out before the report flagged
                // 80.
                EXPECT_TRUE(w.drain().empty()) << r.name;  // nothing before the last report
            }
            w.framed(s.seq, *s.content);
        }
        EXPECT_EQ(w.drain(), r.complete ? reply : Bytes{}) << r.name;
    }
}

TEST(HidData, FramedDropsWrongReportsAndBoundsTheCount) {
    HidWorld w;
    w.framed(0x80, {0x00, 0x02, 0x41, 0x42}, 2);                // report number 2
    w.framed(0x80, {0x00, 0x02, 0x41, 0x42}, 1, 62);            // 62 data bytes
    EXPECT_TRUE(w.drain().empty());
    // FF FF is cut down to the 60 bytes one report holds after its number, sequence and count.
    w.framed(0x80, {0xFF, 0xFF, 0x41, 0x42});                   // count far beyond one report
    EXPECT_EQ(w.drain().size(), 60u);
    // A report for a device that is not the one in use is ignored.
    std::string other = w.hid.plug(Device(131, "Z9"));
    w.loop.pump(0);
    HidHandle h2 = w.hid.open(other);
    Bytes data(63, 0);
    data[0] = 0x80;
    data[2] = 1;
    HIDData(w.ctx, h2, 1, data.data(), data.size());
    EXPECT_TRUE(w.drain().empty());
}

TEST(HidData, PlainReportsDeliverTheBoundedLength) {
    struct Row {
        uint8_t number;
        size_t size;
        size_t delivered;
    };
    // From the rows, report 1 caps at 32 bytes, 2 at 132 and 3 at 1023; shorter reports pass
    // whole.
    for (Row r : {Row{1, 64, 32}, Row{1, 10, 10}, Row{2, 200, 132}, Row{2, 40, 40}, Row{3, 17, 17},
                  Row{3, 5000, 1023}}) {
        HidWorld w(138, Device(138, "P1"));
        Bytes report(r.size + 1, 0x33);
        report[0] = r.number;
        w.hid.deviceSend(w.path, report);
        w.loop.pump(0);
        EXPECT_EQ(w.drain().size(), r.delivered) << int(r.number) << " " << r.size;
    }
}

TEST(SendFrame, FramedUsbCommandAndResetPending) {
    // Type 100 with a product 105 device, as listed by the filter rules.
    HidWorld w(100, Device(105, "A1"));
    w.ctx.link.framedMode = true;
    w.ctx.link.resetPending = true;
    // The pending reset goes out once as an FF FF count; the second call sends the frame, which
    // carries E1 as its first byte.
    SendFrame(w.ctx, {0x01, 0x02});
    SendFrame(w.ctx, {0x01, 0x02});
    auto& sent = w.hid.written[w.path];
    ASSERT_EQ(sent.size(), 2u);
    Bytes frame = frames::CheckedFramePieces({0x01, 0x02}, nullptr, SIZE_MAX, {0xE1}).front();
    EXPECT_EQ(frame[0], 0xE1);
    EXPECT_EQ(Bytes(sent[0].begin() + 2, sent[0].begin() + 4), (Bytes{0xFF, 0xFF}));  // reset once
    EXPECT_EQ(Bytes(sent[1].begin() + 2, sent[1].begin() + 4), (Bytes{0x00, uint8_t(frame.size())}));
    EXPECT_EQ(Bytes(sent[1].begin() + 4, sent[1].begin() + 4 + static_cast<long>(frame.size())), frame);
    // The frame fits in one report, so its sequence byte is 80, first and last at once.
    EXPECT_EQ(sent[1][1], 0x80);

    w.ctx.link.framedMode = false;  // application mode: the bare payload
    SendFrame(w.ctx, {0x07});
    // Unframed: count 00 01, then the bare byte 07.
    EXPECT_EQ(Bytes(sent[2].begin() + 2, sent[2].begin() + 5), (Bytes{0x00, 0x01, 0x07}));
}

TEST(SendFrame, UsbWriteErrorsAreReportedPerReportAndTheRestIsStillWritten) {
    HidWorld w;
    w.ctx.link.framedMode = false;
    w.hid.failWrites(1, "device not responding", 0x1F);
    // The first report is dropped with a message and the code in hex, and the 81 report is still
    // written.
    SendFrame(w.ctx, Bytes(100, 0x42));  // two reports; the first fails
    EXPECT_TRUE(w.ui.sawLineStarting("WRITE ERROR: device not responding (1f)"));
    ASSERT_EQ(w.hid.written[w.path].size(), 1u);
    EXPECT_EQ(w.hid.written[w.path][0][1], 0x81);
}

TEST(SendFrame, PlainUsbCommandMustFitTheOutputReport) {
    HidDeviceInfo d = Device(159, "P");
    // 33 bytes is the report number plus 32 data bytes.
    d.outputReportLength = 33;
    HidWorld w(159, d);
    SendFrame(w.ctx, Bytes(32, 1));
    ASSERT_EQ(w.hid.written[w.path].size(), 1u);
    EXPECT_EQ(w.hid.written[w.path][0].size(), 33u);
    EXPECT_EQ(w.hid.written[w.path][0][0], 1);
    // 33 data bytes do not fit, so nothing is written and a WRITE ERROR line is logged.
    SendFrame(w.ctx, Bytes(33, 1));
    EXPECT_EQ(w.hid.written[w.path].size(), 1u);
    EXPECT_TRUE(w.ui.sawLineStarting("WRITE ERROR"));
}

TEST(SendFrame, NoUsbDeviceSendsNothingAndDropsTheUnreadReply) {
    // A plain World opens no device.
    World w(131);
    w.ctx.link.hidRxAvail = 5;
    SendFrame(w.ctx, {0x01});
    // The unread count is zeroed, so no stale reply survives, and no error line is logged.
    EXPECT_EQ(w.ctx.link.hidRxAvail, 0u);
    EXPECT_TRUE(w.ui.lines().empty());
    uint8_t b;
    EXPECT_FALSE(LinkRead(w.ctx, b));
}

TEST(HidRemoval, UnpluggingTheDeviceInUseEndsTheWaitAtOnce) {
    HidWorld w;
    // With countdown 0, the wait has only the unplug at 2 s of virtual time to end it.
    w.loop.after(2'000'000, [&] { w.hid.unplug(w.path); });
    w.ctx.link.countdown = 0;
    uint64_t t0 = w.loop.nowUs();
    uint8_t b;
    EXPECT_FALSE(WaitByteNoLimit(w.ctx, b));
    // It ends within 1 ms of the unplug, with the stop flags set and the device closed and
    // cleared.
    EXPECT_LE(w.loop.nowUs() - t0, 2'001'000u);
    EXPECT_TRUE(w.ctx.link.aborted);
    EXPECT_TRUE(w.ctx.link.stoppedByOperator);
    EXPECT_EQ(w.ctx.link.currentHid, 0);
    EXPECT_FALSE(w.hid.isOpen(w.path));
}

TEST(HidRemoval, OtherDevicesDoNotMatter) {
    HidWorld w;
    // Plugging and unplugging another device leaves the current one open.
    std::string other = w.hid.plug(Device(131, "B"));
    w.loop.pump(0);
    w.hid.unplug(other);
    w.loop.pump(0);
    EXPECT_FALSE(w.ctx.link.aborted);
    EXPECT_NE(w.ctx.link.currentHid, 0);
}

TEST(HidArrival, RestartIntoUpdateModeReattachesOnlyTheSameDevice) {
    struct Row {
        const char* name;
        HidDeviceInfo before, after;
        bool reattached;
    };
    // A matching serial reattaches whatever the location. Without a serial the location must be
    // known and equal.
    const Row rows[] = {
        {"same_strings", Device(131, "A1", "1-2"), Device(131, "A1", "1-4"), true},
        {"other_serial", Device(131, "A1", "1-2"), Device(131, "A2", "1-2"), false},
        {"no_serial_same_place", Device(131, "", "1-2.1"), Device(131, "", "1-2.1"), true},
        {"no_serial_other_place", Device(131, "", "1-2.1"), Device(131, "", "1-3"), false},
        {"no_serial_place_unknown", Device(131, "", ""), Device(131, "", ""), false},
    };
    for (const Row& r : rows) {
        HidWorld w(131, r.before);
        ASSERT_NE(w.ctx.link.currentHid, 0) << r.name;
        w.hid.unplug(w.path);
        w.loop.pump(0);
        ASSERT_EQ(w.ctx.link.currentHid, 0) << r.name;
        // The session expects the device back and clears the stop flags.
        w.ctx.link.awaitingArrival = true;
        w.ctx.link.aborted = w.ctx.link.stoppedByOperator = false;
        std::string again = w.hid.plug(r.after);
        w.loop.pump(0);
        EXPECT_EQ(w.ctx.link.currentHid != 0, r.reattached) << r.name;
        EXPECT_EQ(w.hid.isOpen(again), r.reattached) << r.name;
        // The flag clears only when the device is reattached.
        EXPECT_EQ(w.ctx.link.awaitingArrival, !r.reattached) << r.name;
    }
}

TEST(HidArrival, IgnoredWhenNoRestartIsAwaited) {
    HidWorld w;
    w.hid.unplug(w.path);
    w.loop.pump(0);
    w.hid.plug(Device(131, "A1"));
    w.loop.pump(0);
    // Without awaitingArrival, even the same device is not reopened.
    EXPECT_EQ(w.ctx.link.currentHid, 0);
}

TEST(HidSelect, SelectingAnotherLineReleasesThePreviousDevice) {
    HidWorld w;
    std::string second = w.hid.plug(Device(131, "A2"));
    w.loop.pump(0);
    ASSERT_EQ(w.ctx.link.hidList.size(), 2u);
    // List order is not assumed, so the index is found by path.
    int index = w.ctx.link.hidList[0].path == second ? 0 : 1;
    w.ui.selection = index;
    LBhiddevsDblClick(w.ctx);
    EXPECT_TRUE(w.hid.isOpen(second));
    EXPECT_FALSE(w.hid.isOpen(w.path));
    EXPECT_EQ(w.ctx.link.currentHidText, DeviceName(Device(131, "A2")));
    w.ui.selection = -1;  // nothing selected: no change
    LBhiddevsDblClick(w.ctx);
    EXPECT_TRUE(w.hid.isOpen(second));
    // Release closes the device and zeroes currentHid.
    HidReleaseCurrent(w.ctx);
    EXPECT_FALSE(w.hid.isOpen(second));
    EXPECT_EQ(w.ctx.link.currentHid, 0);
}

}  // namespace
}  // namespace isp::linktest
