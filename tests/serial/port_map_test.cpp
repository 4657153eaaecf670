// The port map: ISP_PORTS_DIR entries, the map file and the default rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "pty_fixture.h"

namespace isp::serialtest {
namespace {

void Touch(const std::string& path, const std::string& content = "") {
    std::ofstream f(path);
    f << content;
}

TEST(PortMap, ParseKeepsWellFormedAbsoluteEntries) {
    auto m = ParsePortMap(
        "# production line\n"
        "COM1=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
        "  COM12 = /dev/ttyS3   # bench\n"
        "COM01=/dev/ttyS1\n"
        "COM3=ttyS1\n"
        "COMX=/dev/ttyS2\n"
        "garbage\n"
        "COM1=/dev/ttyS9\n");
    std::map<std::string, std::string> expected{
        {"COM1", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}, {"COM12", "/dev/ttyS3"}};
    EXPECT_EQ(m, expected);
}

TEST(PortMap, DeviceNamesSortNumerically) {
    std::vector<std::string> names{"ttyUSB10", "ttyS10", "ttyUSB2", "ttyS2", "ttyACM0", "ttyS1", "ttyS02"};
    std::sort(names.begin(), names.end(), DeviceNameLess);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS1", "ttyS02", "ttyS2", "ttyS10", "ttyUSB2",
                                               "ttyUSB10"}));
}

TEST(PortMap, PortsDirListsExactlyItsComEntries) {
    TempDir dir;
    for (const char* n : {"COM1", "COM12", "COM01", "COMx", "COM", "tty0", "com2"}) Touch(dir.path() + "/" + n);
    PollLoop loop;
    PortMapSource src;
    src.portsDir = dir.path();
    PosixSerialSystem sys(loop, src);
    auto ports = sys.listPorts();
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "COM12"}));
    EXPECT_EQ(sys.devicePath("COM12"), dir.path() + "/COM12");
    // A name only ever selects a listed entry.
    EXPECT_EQ(sys.devicePath("COM2"), "");
    EXPECT_EQ(sys.devicePath("../COM1"), "");
    EXPECT_FALSE(sys.portExists("COM1"));  // a regular file is not a serial device
}

// ISP_PORTS_DIR is trusted like the map file: a folder others can write to, a missing one or one
// that is not a folder lists no port, with a warning that names the folder and the reason.
TEST(PortMap, UnsafeOrMissingPortsDirListsNoPort) {
    TempDir dir;
    const std::string ports = dir.path() + "/ports";
    mkdir(ports.c_str(), 0755);
    Touch(ports + "/COM1");
    struct Case {
        const char* name;
        std::string portsDir;
        mode_t mode;
        const char* reason;
    };
    const Case cases[] = {
        {"writable by others", ports, 0777, "not writable by others"},
        {"missing", dir.path() + "/none", 0755, "No such file or directory"},
        {"a file", ports + "/COM1", 0755, "must be a folder"},
    };
    PollLoop loop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chmod(ports.c_str(), c.mode);
        PortMapSource src;
        src.portsDir = c.portsDir;
        PosixSerialSystem sys(loop, src);
        EXPECT_TRUE(sys.listPorts().empty());
        const std::string warning = sys.listWarning();
        EXPECT_NE(warning.find(c.portsDir), std::string::npos) << warning;
        EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
        EXPECT_NE(warning.find("no serial port"), std::string::npos) << warning;
    }
    chmod(ports.c_str(), 0755);
    PortMapSource src;
    src.portsDir = ports;
    PosixSerialSystem sys(loop, src);
    EXPECT_EQ(sys.listPorts(), std::vector<std::string>{"COM1"});
    EXPECT_EQ(sys.listWarning(), "");
}

// Without a map file the default rule lists the machine's devices; a map file that fails its
// ownership check lists nothing (one warning, not the file's text) rather than a guess.
TEST(PortMap, UntrustedMapFileListsNoPortInsteadOfTheDefaultRule) {
    TempDir dir;
    std::string devDir = dir.path() + "/dev";
    mkdir(devDir.c_str(), 0755);
    for (const char* n : {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "ttyS1", "ttyX", "ttyS1a", "tty"})
        Touch(devDir + "/" + n);
    std::string map = dir.path() + "/ports";
    const std::string secret = "COM7=/dev/ttyUSB0 # line 4 bench";

    PollLoop loop;
    PortMapSource src;
    src.mapFile = map;
    src.devDir = devDir;
    {
        PosixSerialSystem sys(loop, src);  // no map file: the default rule
        std::map<std::string, std::string> expected{{"COM1", devDir + "/ttyACM1"},
                                                    {"COM2", devDir + "/ttyS1"},
                                                    {"COM3", devDir + "/ttyS2"},
                                                    {"COM4", devDir + "/ttyS10"},
                                                    {"COM5", devDir + "/ttyUSB0"}};
        EXPECT_EQ(sys.portMap(), expected);
        EXPECT_EQ(sys.listWarning(), "");
    }
    Touch(map, secret + "\n");
    chmod(map.c_str(), 0644);
    if (geteuid() == 0) {  // root-owned, as created by root
        PosixSerialSystem sys(loop, src);
        EXPECT_EQ(sys.portMap(), (std::map<std::string, std::string>{{"COM7", "/dev/ttyUSB0"}}));
        EXPECT_EQ(sys.listWarning(), "");
    }
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::string link = dir.path() + "/ports-link";
    const Case cases[] = {
        {"writable by others", [&] { chmod(map.c_str(), 0666); }},
        {"writable by the group", [&] { chmod(map.c_str(), 0664); }},
        {"not owned by root", [&] {
             chmod(map.c_str(), 0644);
             if (geteuid() == 0) (void)!chown(map.c_str(), 65534, 65534);
         }},
        {"a symbolic link", [&] {
             (void)!symlink(map.c_str(), link.c_str());
             src.mapFile = link;
         }},
        // Opened without O_NONBLOCK, a FIFO with no writer blocks the open for ever.
        {"a FIFO", [&] {
             const std::string fifo = dir.path() + "/ports-fifo";
             ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
             src.mapFile = fifo;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        PosixSerialSystem sys(loop, src);
        EXPECT_TRUE(sys.listPorts().empty());
        EXPECT_EQ(sys.devicePath("COM1"), "");
        EXPECT_FALSE(sys.portExists("COM5"));
        const std::string warning = sys.listWarning();
        EXPECT_NE(warning.find(src.mapFile), std::string::npos) << warning;
        EXPECT_NE(warning.find("no serial port"), std::string::npos) << warning;
        EXPECT_EQ(warning.find("ttyUSB0"), std::string::npos) << "the file's content: " << warning;
        // The port list shows the warning once, however often it is rebuilt.
        TAMRS rs(sys, loop);
        std::vector<std::string> lines;
        rs.onWriteError = [&](const std::string& l) { lines.push_back(l); };
        rs.AMinit(true);
        rs.AMinit(true);
        EXPECT_TRUE(rs.Ports.empty());
        EXPECT_EQ(lines, std::vector<std::string>{warning});
        EXPECT_FALSE(rs.RSopen("COM1", 1, 'N'));
    }
}

}  // namespace
}  // namespace isp::serialtest
