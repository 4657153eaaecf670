// Report sizes from report descriptors, and the text conversions of the HID layer.
#include <gtest/gtest.h>

#include "platform/posix/hid_descriptor.h"
#include "platform/posix/hid_hidapi.h"
#include "platform/sim/virtual_loop.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(HidDescriptor, SizesPerReportNumber) {
    struct Row {
        const char* name;
        Bytes desc;
        uint16_t input, output;
        bool numbered;
    };
    const Row rows[] = {
        // Vendor page; report 1: 63 bytes in, 63 bytes out.
        {"numbered_64",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x3F, 0x09, 0x01,
          0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0},
         64, 64, true},
        // Two output reports, 32 and 132 data bytes: the longer one counts.
        {"two_outputs",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 0x20, 0x91, 0x02,
          0x85, 0x02, 0x96, 0x84, 0x00, 0x91, 0x02, 0x85, 0x01, 0x95, 0x20, 0x81, 0x02, 0xC0},
         33, 133, true},
        // No report numbers: a zero byte still leads the buffer.
        {"unnumbered", {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x20, 0x81, 0x02, 0xC0}, 33, 0, false},
        // Push/Pop restore the globals.
        {"push_pop",
         {0x75, 0x08, 0x95, 0x04, 0xA4, 0x95, 0x10, 0x81, 0x02, 0xB4, 0x91, 0x02}, 17, 5, false},
        // Cut in the middle of an item: what came before still counts.
        {"truncated", {0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x95}, 9, 0, false},
        {"empty", {}, 0, 0, false},
    };
    for (const Row& r : rows) {
        HidReportSizes s = ParseReportDescriptor(r.desc.data(), r.desc.size());
        EXPECT_EQ(s.input, r.input) << r.name;
        EXPECT_EQ(s.output, r.output) << r.name;
        EXPECT_EQ(s.numbered, r.numbered) << r.name;
    }
}

TEST(HidText, WideStringsBecomeStableUtf8) {
    EXPECT_EQ(WideToUtf8(L"Module 7"), "Module 7");
    EXPECT_EQ(WideToUtf8(L"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(WideToUtf8(nullptr), "");
    if constexpr (sizeof(wchar_t) == 4) {
        const wchar_t bad[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x1F600), 0};
        EXPECT_EQ(WideToUtf8(bad), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    }
}

TEST(HidText, UsbLocationFromSysfsPath) {
    struct Row {
        const char* path;
        const char* location;
    };
    for (Row r : {Row{"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/0003:24D5:0083.0005", "1-2.3"},
                  Row{"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/0003:24D5:0069.0001/hidraw/hidraw0",
                      "3-1"},
                  Row{"/sys/devices/virtual/misc/uhid/0003:24D5:0083.0001", ""}}) {
        EXPECT_EQ(UsbLocationFromSysPath(r.path), r.location) << r.path;
    }
}

TEST(HidapiBus, ConstructsAndClosesCleanlyWithoutDevices) {
    sim::VirtualLoop loop;
    {
        HidapiBus bus(loop, 0x24D5);
        std::string err;
        uint32_t code = 0;
        EXPECT_EQ(bus.open("/nonexistent/hidraw99"), 0);
        EXPECT_FALSE(bus.write(7, {1, 2}, err, code));
        EXPECT_FALSE(err.empty());
        bus.close(7);
    }
    loop.pump(0);  // posted notices of a destroyed bus are harmless
}

}  // namespace
}  // namespace isp
