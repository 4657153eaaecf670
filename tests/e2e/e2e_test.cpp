// The built program as a process: console front end, "isp N FULLAUTO" or attended with the
// operator's lines on its standard input, against isp-devsim on a pseudo-terminal. Checks the exit
// status, the console output, the device's memory (dump) and its command log.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "families/access_constants.h"
#include "families/entry_rows.h"
#include "tests/e2e/e2e_world.h"
#include "tests/support/run_files.h"

using namespace isp::e2e;
using isp::support::Hex;
using isp::support::LastLine;
using isp::support::ReadFile;

namespace {

TEST(EndToEnd, ErasedDeviceIsProgrammedThenTheSame) {
    World w;
    ASSERT_TRUE(w.startDevice({}));
    ProcessRun r = w.isp("isp-demo", "1");
    EXPECT_EQ(r.status, 6) << r.out;
    EXPECT_NE(r.out.find("RESULT=6 REGION=- EXITCODE=6"), std::string::npos) << r.out;
    ASSERT_TRUE(w.stopDevice());
    EXPECT_TRUE(w.dumpHoldsImage());

    // The programmed memory goes back into a fresh device: nothing is erased or written.
    fs::copy_file(w.dumpPath(), w.dir() / "programmed");
    ASSERT_TRUE(w.startDevice({"--image", (w.dir() / "programmed").string()}));
    r = w.isp("isp-demo", "1");
    EXPECT_EQ(r.status, 5) << r.out;
    ASSERT_TRUE(w.stopDevice());
    EXPECT_EQ(w.log().find("ERASE"), std::string::npos);
    EXPECT_EQ(w.log().find("WRITE"), std::string::npos);
}

TEST(EndToEnd, FailuresGiveTheirExitStatus) {
    const RunCase cases[] = {
        {.name = "silent device", .device = {"--silent"}, .status = 3},
        {.name = "port not in the port map", .status = 2, .port = "2"},
        // Three programming passes, each erasing first.
        {.name = "writes corrupted", .device = {"--corrupt-writes"}, .status = 4,
         .logSteps = {"ERASE", "ERASE", "ERASE"}},
    };
    for (const RunCase& c : cases) Check(c);
}

TEST(EndToEnd, ProgramWithoutPackageEndsWithOne) {
    World w;
    fs::copy_file(kBin / "isp", w.dir() / "isp-plain");
    const ProcessRun r = w.isp("isp-plain", "1");
    EXPECT_EQ(r.status, 1) << r.out;
}

// Replies lost on the way and noise ahead of replies: the program's retries overcome them and the
// device ends up holding the image. Noise goes before every n-th reply only; before every reply
// it would spoil each identification answer, as a line that bad would.
TEST(EndToEnd, NoiseAndLostRepliesAreOvercome) {
    const RunCase cases[] = {
        {.name = "lost reply", .device = {"--drop-reply", "40"}, .holdsImage = true},
        {.name = "noise before every 9th reply", .device = {"--garbage-hex", "137E", "--garbage-every", "9"},
         .holdsImage = true},
        {.name = "noise and a lost reply",
         .device = {"--garbage-hex", "A5", "--garbage-every", "7", "--drop-reply", "50"},
         .holdsImage = true},
    };
    for (const RunCase& c : cases) Check(c);
}

// The device disappears in the middle of the writes (the adapter is pulled): the line hangs up,
// the program ends at once with the result of the programming stage, one line says why, and it
// does not retry a dead port for minutes.
TEST(EndToEnd, HangUpDuringTheWritesEndsAtOnce) {
    World w;
    ASSERT_TRUE(w.startDevice({}));
    // SIGCONT does nothing to the program: it marks when the device was killed.
    const Interrupt gone{SIGCONT, [&] {
                             if (w.log().find("WRITE block=10 ") == std::string::npos) return false;
                             w.killDevice();
                             return true;
                         }};
    const ProcessRun r = w.isp("isp-demo", "1", &gone);
    ASSERT_GE(r.msAfterSignal, 0) << r.out;
    EXPECT_LT(r.msAfterSignal, 5000) << r.out;
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(LastLine(r.out), "RESULT=4 REGION=- EXITCODE=4") << r.out;
    size_t lost = 0;
    for (size_t p = r.out.find("PORT LOST: COM1"); p != std::string::npos; p = r.out.find("PORT LOST: COM1", p + 1)) ++lost;
    EXPECT_EQ(lost, 1u) << r.out;
    EXPECT_EQ(r.out.find("WRITE ERROR"), std::string::npos) << r.out;
}

// Whoever reads the output goes away after the first line (`isp ... | head -1`): the session goes
// on to the end, the device holds the whole image and the exit status tells the outcome.
TEST(EndToEnd, ClosedOutputDoesNotStopTheSession) {
    World w;
    ASSERT_TRUE(w.startDevice({}));
    const ProcessRun r = w.isp("isp-demo", "1", nullptr, "FULLAUTO", 1);
    EXPECT_EQ(r.status, 6) << r.out;
    ASSERT_TRUE(w.stopDevice());
    EXPECT_TRUE(w.dumpHoldsImage());
    EXPECT_NE(w.log().find("\nRUN\n"), std::string::npos) << w.log();
}

// Ctrl+C, a termination request and a hang-up act as Stop: a device of a family that waits up to three
// minutes for its "?" (nothing is sent, the operator starts the device's service function) never
// answers; the signal ends the session at its wait step, the port is closed and the run reports
// that the device did not enter its programming mode.
TEST(EndToEnd, SignalStopsTheEntryWait) {
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP (terminal closed)", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(2);
        ASSERT_TRUE(w.startPlainDevice(2, {"--silent"}));
        // The signal goes out once the program has held the port open for a moment, so it
        // arrives while the session waits for the device; at the latest after 15 s (a program
        // that never opens the port then fails the log check below instead of hanging here).
        const auto started = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point opened{};
        const Interrupt interrupt{c.signal, [&] {
                                      const auto now = std::chrono::steady_clock::now();
                                      if (now - started >= std::chrono::seconds(15)) return true;
                                      if (opened == std::chrono::steady_clock::time_point{}) {
                                          if (w.log().find("OPEN") != std::string::npos) opened = now;
                                          return false;
                                      }
                                      return now - opened >= std::chrono::milliseconds(1500);
                                  }};
        const ProcessRun r = w.isp("isp-demo", "1", &interrupt);
        ASSERT_GE(r.msAfterSignal, 0) << "the program ended before the signal\n" << r.out;
        EXPECT_LT(r.msAfterSignal, 10000) << r.out;
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(LastLine(r.out), "RESULT=3 REGION=- EXITCODE=3") << r.out;
        // The device saw the host close the port after opening it.
        for (int i = 0; i < 500 && w.log().find("CLOSE") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(w.stopDevice());
        const std::string log = w.log();
        const size_t open = log.rfind("OPEN");
        ASSERT_NE(open, std::string::npos) << log;
        EXPECT_NE(log.find("CLOSE", open), std::string::npos) << log;
    }
}

// A stop that comes after the device entered its programming mode, before anything was erased,
// sends the device back to its own program: the next unattended run finds it as it was and
// programs it.
TEST(EndToEnd, SignalAfterTheEntryLeavesTheDeviceRunning) {
    World w(1);
    ASSERT_TRUE(w.startDevice({}));
    const Interrupt afterSpeed{SIGINT, [&] { return w.log().find("SPEED") != std::string::npos; }};
    const ProcessRun stopped = w.isp("isp-demo", "1", &afterSpeed);
    ASSERT_GE(stopped.msAfterSignal, 0) << "the program ended before the signal\n" << stopped.out;
    EXPECT_EQ(stopped.status, 3) << stopped.out;
    ASSERT_TRUE(w.logShows("SPEED", "RUN"));
    EXPECT_EQ(w.log().find("ERASE"), std::string::npos) << w.log();

    const ProcessRun again = w.isp("isp-demo", "1");
    EXPECT_EQ(again.status, 6) << again.out;
}

// Resident memory (kB) and open descriptors of a running process.
struct ProcessUse {
    long rssKb = -1;
    long fds = -1;
};
ProcessUse UseOf(pid_t pid) {
    ProcessUse u;
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::stol(line.substr(6));
    std::error_code ec;
    u.fds = static_cast<long>(std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec),
                                            fs::directory_iterator()));
    return u;
}

// The same once the process has settled after a session: what it still finishes then (the
// audit record, the port's closing) may hold a descriptor for a moment, a leak holds it for good.
// The fewest descriptors of a few samples 50 ms apart, and the last resident size.
ProcessUse SettledUseOf(pid_t pid) {
    ProcessUse u = UseOf(pid);
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const ProcessUse now = UseOf(pid);
        u.rssKb = now.rssKb;
        u.fds = std::min(u.fds, now.fds);
    }
    return u;
}


// A shift on a production line over a real pseudo-terminal: one program, a hundred Program
// commands against a device that already holds the program (compare, restart). Its resident
// memory and open descriptors after the last session are those after the tenth.
TEST(EndToEnd, HundredSessionsFromOneProcessKeepMemoryAndDescriptors) {
    World w;
    ASSERT_TRUE(w.startDevice({}));
    {
        // The first session programs the device; its memory is then the image of every later one.
        const ProcessRun r = w.isp("isp-demo", "1");
        ASSERT_EQ(r.status, 6) << r.out;
    }
    std::vector<std::string> extraEnv;
    // Under AddressSanitizer freed blocks wait in the sanitizer's quarantine before they are used
    // again, so resident memory would grow with every session whatever the program does; without
    // the quarantine the figure is the program's own again.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        extraEnv.push_back(std::string("ASAN_OPTIONS=") + asan + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    const auto isp = w.attended("isp-demo", extraEnv);
    ASSERT_TRUE(isp->waitFor("Commands:"));
    ProcessUse afterTen;
    constexpr int kSessions = 100;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= kSessions; ++i) {
        SCOPED_TRACE(i);
        const size_t runs = Count(w.log(), "\nRUN\n");
        isp->type("p");
        if (i == 1) {
            ASSERT_TRUE(isp->waitFor("Port number"));
            isp->type("1");
            ASSERT_TRUE(isp->waitFor("Port number"));
            isp->type("");
        }
        ASSERT_TRUE(isp->waitFor("the same"));
        // The session is over once the device was restarted and the port closed.
        for (int k = 0; k < 1000 && Count(w.log(), "\nRUN\n") == runs; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int k = 0; k < 1000 && w.log().rfind("CLOSE") < w.log().rfind("\nRUN\n"); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i == 10) afterTen = SettledUseOf(isp->pid());
    }
    const ProcessUse atEnd = SettledUseOf(isp->pid());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("pty soak: %d sessions in %.0f s; resident memory after 10: %ld kB, after %d: %ld kB; open "
                "descriptors %ld -> %ld\n",
                kSessions, seconds, afterTen.rssKb, kSessions, atEnd.rssKb, afterTen.fds, atEnd.fds);
    isp->type("q");
    EXPECT_EQ(isp->end(), 5);
    EXPECT_EQ(atEnd.fds, afterTen.fds);
    EXPECT_LT(atEnd.rssKb, afterTen.rssKb + 1024) << "a megabyte more after 90 sessions";
}

// A production line: the program stays open while the operator programs one device after the
// other. An erased device is programmed on the port the operator picks; it is swapped for a device
// that holds an older version, and the next Program command updates that one on the port kept
// from the first session. Each session ends with its own success line, and Quit ends the run
// with the last session's result.
TEST(EndToEnd, TwoDevicesInARowFromOneProcess) {
    World w;
    const fs::path older = w.otherImage("2.01", 7);
    ASSERT_TRUE(w.startDevice({}));
    const std::unique_ptr<ConsoleRun> isp = w.attended("isp-demo");
    ASSERT_TRUE(isp->waitFor("Commands:"));

    isp->type("p");
    ASSERT_TRUE(isp->waitFor("Choose port"));
    ASSERT_TRUE(isp->waitFor("Port number"));
    isp->type("1");
    ASSERT_TRUE(isp->waitFor("(*) 1) COM1"));
    ASSERT_TRUE(isp->waitFor("Port number"));
    isp->type("");
    ASSERT_TRUE(isp->waitFor("Continue ?"));
    isp->type("y");
    // The session is over once the device has been started and the port closed.
    ASSERT_TRUE(w.logShows("\nRUN\n", "CLOSE"));
    ASSERT_TRUE(w.stopDevice());
    EXPECT_TRUE(w.dumpHoldsImage());

    ASSERT_TRUE(w.startDevice({"--image", older.string()}));
    const size_t secondStart = isp->out.size();
    isp->type("p");
    ASSERT_TRUE(isp->waitFor("Continue ?"));
    isp->type("y");
    ASSERT_TRUE(w.logShows("\nRUN\n", "CLOSE"));
    isp->type("q");
    const int status = isp->end();
    ASSERT_TRUE(w.stopDevice());
    EXPECT_TRUE(w.dumpHoldsImage());

    EXPECT_EQ(status, 6) << isp->out;
    EXPECT_EQ(LastLine(isp->out), "RESULT=6 REGION=- EXITCODE=6") << isp->out;
    // Each session's transcript: from its "Starting ISP mode" to the next one, the last to the
    // result line. Without a terminal a status line is printed once complete, so the first
    // session's last line comes when the second Program command clears the panel, the second's
    // when the program ends.
    const std::string& out = isp->out;
    const size_t first = out.find("Starting ISP mode");
    const size_t second = out.find("Starting ISP mode", secondStart);
    const size_t result = out.rfind("RESULT=");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    ASSERT_NE(result, std::string::npos) << out;
    struct Session {
        const char* name;
        std::string text;
        const char* hardware;
    };
    const Session sessions[] = {
        {"erased device", out.substr(first, second - first), "prototype"},
        {"device with 2.01", out.substr(second, result - second), "2.01 "},
    };
    for (const Session& s : sessions) {
        SCOPED_TRACE(s.name);
        EXPECT_NE(s.text.find(std::string("Program version in hardware     ") + s.hardware), std::string::npos)
            << s.text;
        std::string last = LastLine(s.text);
        last.erase(0, last.find_first_not_of(' '));
        EXPECT_EQ(last, "program successfully updated") << s.text;
    }
    // The port of a session ended with an update is kept: the second Program command asks none.
    EXPECT_EQ(out.find("Choose port", secondStart), std::string::npos) << out;
}

// The module families over real lines: each device listens only for its own way into ISP mode (a
// receiver card at its number, a start text, the handshake after a module string or at power-on)
// and holds an older program of its type. The unattended run enters the module, programs it and
// ends with 6; the device log shows the entry steps in their order around the writes, and the
// memory holds the image. The device gets the access bytes of the program's own defaults on its
// command line. An unattended run of type 137 does not send its module string: it waits for the
// module's power-on handshake. The type-26 module finishes by itself, says "rdy" and is entered
// again for the second pass, as is the panel-set member after its secure exchange (the program
// writes its echo of the panel's reply and at once reopens the port at the handshake's rate: the
// echo must survive the reopen).
TEST(EndToEnd, ModuleFamiliesAreEnteredAndProgrammed) {
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    const auto bytes = [&](const std::string& name) { return Hex(isp::AccessBytes(settings, name)); };
    namespace access = isp::access;
    struct Case {
        const char* name;
        uint16_t type;
        std::vector<std::string> device;
        std::vector<std::string> logSteps;  // in this order in the device log
        const char* output;                 // a line part of the program's output; "" = none
        const char* mode = "FULLAUTO";      // the program's second argument
    };
    const Case cases[] = {
        {"receiver card 3, found by the address search",
         14,
         {"--entry-baud", "57600", "--wait-baud", "57600", "--card", "3", "--card-command",
          bytes(access::CardCommand(14)), "--card-reply", bytes(access::CardReply(14)), "--card-alt-command",
          bytes(access::CardAltCommand(14)), "--card-alt-reply", bytes(access::CardAltReply(14)),
          "--card-final-baud", "57600"},
         {"CARD 3 ", "PROMPT ?", "WRITE"},
         "ok #3"},
        {"handshake module, entered at power-on",
         137,
         {"--entry-baud", "115200", "--wait-baud", "115200", "--module-string", bytes(access::Entry(137)),
          "--module-string-baud", "19200", "--handshake", "115200", "--power-cycle"},
         {"POWER-ON", "HANDSHAKE sv=", "WRITE"},
         ""},
        {"module string and handshake, second pass after rdy",
         26,
         {"--entry-baud", "115200", "--wait-baud", "115200", "--module-string", bytes(access::Entry(26)),
          "--handshake", "115200", "--second-pass", "rdy", "--finish-ms", "3000"},
         {"MODULE-STRING 115200 N", "HANDSHAKE sv=", "WRITE", "RUN", "FINISHED rdy", "HANDSHAKE sv="},
         "Waiting for end of programming"},
        {"panel-set member: secure exchange, handshake, second pass after rdy",
         146,
         {"--entry-baud", "115200", "--wait-baud", "115200", "--panel", "--secure-key",
          Hex(isp::Bytes(settings.secureFrameKey.begin(), settings.secureFrameKey.end())), "--handshake",
          "115200", "--second-pass", "rdy", "--finish-ms", "3000"},
         {"SECURE request", "HANDSHAKE sv=", "WRITE", "RUN", "FINISHED rdy", "HANDSHAKE sv="},
         "Waiting for end of programming"},
        {"start text at 4800, second attempt",
         21,
         {"--entry-baud", "4800", "--wait-baud", "4800", "--start-text", bytes(access::Entry(21)),
          "--start-attempt", "4800,E,0xFFD9"},
         {"START-TEXT 4800 E", "PROMPT ?", "WRITE"},
         ""},
        {"keypad: start frame at 9600, handshake at the same rate",
         91,
         {"--entry-baud", "9600", "--wait-baud", "9600", "--trigger",
          Hex(std::vector<uint8_t>(isp::kAaStart.begin(), isp::kAaStart.end())) + ",9600,handshake", "--handshake", "9600"},
         {"TRIGGER 5 9600 N", "HANDSHAKE sv=", "WRITE"},
         ""},
        {"keypad: its own ISP challenge, answered with the running key (no power cycle with AUTO)",
         53,
         {"--entry-baud", "115200", "--wait-baud", "115200", "--keypad-challenge",
          std::to_string(isp::AccessBytes(settings, access::KeyStart(53)).at(0)) + "," +
              std::to_string(isp::AccessBytes(settings, access::KeyAddend(53)).at(0)),
          "--handshake", "115200"},
         {"CHALLENGE 495350", "CHALLENGE answered", "HANDSHAKE sv=", "WRITE"},
         "Enter service mode and run service function 09",
         "AUTO"},
        {"USB-serial module: the port goes away and comes back",
         87,
         {"--entry-baud", "115200", "--wait-baud", "115200", "--trigger",
          bytes(access::Entry(87)) + ",115200,reenumerate", "--reenumerate", "300,1500"},
         {"TRIGGER 8 115200 N", "UNPLUGGED", "PLUGGED", "READY unasked", "WRITE"},
         "Plug the USB cable"},
    };
    for (const Case& c : cases) {
        RunCase row{.name = c.name, .type = c.type, .device = c.device, .plain = true, .logSteps = c.logSteps,
                    .holdsImage = true, .mode = c.mode};
        row.device.insert(row.device.end(), {"--version", "2.00"});
        if (*c.output) row.output.push_back(c.output);
        Check(row);
    }
}

// An expander bus of three modules behind one port, and a program file with the whole expander
// set: the unattended run finds them by the address search, updates each in turn and prints the
// summary.
// The program with the whole expander set (2.10, kind 17) appended, as `isp-expanders` in the
// world's directory; the images in type order.
std::vector<isp::pack::Bytes> WriteExpanderProgram(const World& w) {
    std::vector<isp::pack::Bytes> images;
    for (uint16_t t = 193; t <= 207; ++t) images.push_back(World::DemoImage(t, "2.10", t));
    w.writeProgram("isp-expanders", images);
    return images;
}

TEST(EndToEnd, ExpanderBusOfThreeModulesIsUpdated) {
    World w;
    const std::vector<isp::pack::Bytes> images = WriteExpanderProgram(w);
    ASSERT_TRUE(w.launchDevice({(kBin / "isp-devsim").string(),
                                "--expander", "5", "--type", "193", "--kind", "17", "--version", "2.00",
                                "--expander", "300", "--type", "200", "--kind", "17", "--version", "2.00",
                                "--late-isp",
                                "--expander", "1000", "--type", "207", "--kind", "17", "--version", "1.50"}));
    ProcessRun r = w.isp("isp-expanders", "1");
    ASSERT_TRUE(w.stopDevice());
    const std::string log = w.log();
    EXPECT_EQ(r.status, 6) << r.out << "\ndevice log:\n" << log;
    EXPECT_EQ(LastLine(r.out), "RESULT=6 REGION=- EXITCODE=6") << r.out;
    for (const char* line : {"0x0005: Bus expander E-193 - updated", "0x012C: Bus expander E-200 - updated",
                             "0x03E8: Bus expander E-207 - updated"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    for (const char* member : {"[0] ERASE", "[1] ERASE", "[2] ERASE", "[1] ISP START\n"})
        EXPECT_NE(log.find(member), std::string::npos) << member << "\n" << log;
    // The first member's memory is dumped: it holds its type's program.
    const std::string d = w.dump();
    ASSERT_GE(d.size(), kImageBytes);
    EXPECT_TRUE(std::equal(images[0].begin(), images[0].begin() + kImageBytes, d.begin(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
}

// A device whose option bytes are protected: the run lifts the protection before the first pass,
// finds the option bytes as the image wants them, and programs the device.
TEST(EndToEnd, ProtectedOptionBytesAreRepairedBeforeProgramming) {
    World w;
    ASSERT_TRUE(w.startDevice({"--option-protection", "0"}));
    ProcessRun r = w.isp("isp-demo", "1");
    ASSERT_TRUE(w.stopDevice());
    const std::string log = w.log();
    EXPECT_EQ(r.status, 6) << r.out << "\ndevice log:\n" << log;
    const size_t lift = log.find("OPTION LIFT");
    ASSERT_NE(lift, std::string::npos) << log;
    EXPECT_LT(lift, log.find("ERASE")) << log;
    EXPECT_NE(r.out.find("protected"), std::string::npos) << r.out;
    EXPECT_TRUE(w.dumpHoldsImage());
}

// The operator's run over the bus in the console: the check list as a numbered list, a number
// toggles its line, an empty line confirms; only the ticked expander is updated.
TEST(EndToEnd, ExpanderListInTheConsoleTogglesByNumber) {
    World w;
    WriteExpanderProgram(w);
    ASSERT_TRUE(w.launchDevice({(kBin / "isp-devsim").string(),
                                "--expander", "5", "--type", "193", "--kind", "17", "--version", "2.00",
                                "--expander", "9", "--type", "195", "--kind", "17", "--version", "2.00"}));
    const std::unique_ptr<ConsoleRun> isp = w.attended("isp-expanders");
    ASSERT_TRUE(isp->waitFor("Commands:"));
    isp->type("p");
    ASSERT_TRUE(isp->waitFor("Port number"));
    isp->type("1");
    ASSERT_TRUE(isp->waitFor("Port number"));
    isp->type("");
    ASSERT_TRUE(isp->waitFor("Choose expanders to update", 90));
    ASSERT_TRUE(isp->waitFor(" [x] 1) 0x0005 (Bus expander E-193):  v2.00 2024-01-15"));
    ASSERT_TRUE(isp->waitFor(" [x] 2) 0x0009 (Bus expander E-195):  v2.00 2024-01-15"));
    ASSERT_TRUE(isp->waitFor("Numbers toggle"));
    isp->type("1");
    ASSERT_TRUE(isp->waitFor(" [ ] 1) 0x0005"));
    ASSERT_TRUE(isp->waitFor("Numbers toggle"));
    isp->type("");
    ASSERT_TRUE(isp->waitFor("Continue ?", 60));
    isp->type("y");
    ASSERT_TRUE(isp->waitFor("0x0009: Bus expander E-195 - updated", 90));
    isp->type("q");
    const int status = isp->end();
    ASSERT_TRUE(w.stopDevice());
    const std::string log = w.log();
    EXPECT_EQ(status, 6) << isp->out;
    EXPECT_EQ(LastLine(isp->out), "RESULT=6 REGION=- EXITCODE=6") << isp->out;
    EXPECT_EQ(log.find("[0] ERASE"), std::string::npos) << log;
    EXPECT_NE(log.find("[1] ERASE"), std::string::npos) << log;
}

}  // namespace

namespace {

std::string HexOf(const isp::Bytes& b) { return Hex(std::vector<uint8_t>(b.begin(), b.end())); }

// The USB modules over the simulated HID bus: the built program restarts the module into its
// update mode, takes it up again under its new id, programs it over reports, watches its second
// pass and ends with the result. The bus is a Unix socket, or TCP on the loopback address as the
// Windows program meets it.
TEST(EndToEndUsb, ModulesAreProgrammedOverTheSimulatedBus) {
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    const struct {
        uint16_t type;
        bool tcp;
    } runs[] = {{105, false}, {154, false}, {138, false}, {105, true}};
    for (const auto& [type, tcp] : runs) {
        SCOPED_TRACE(std::to_string(type) + (tcp ? " over TCP" : " over a Unix socket"));
        World w(type);
        std::vector<std::string> device = {"--hid-serial", "SN-E2E"};
        if (type == 138) {
            // The reader's loader is on the bus from the start; taking up the new program keeps
            // it away past the program's 2.7 s drain.
            device.insert(device.end(), {"--hid-finish-ms", "5000"});
        } else {
            device.push_back("--hid-request-hex");
            device.push_back(HexOf(isp::AccessBytes(settings, isp::access::Entry(type))));
        }
        if (type == 154) {
            device.push_back("--hid-start-hex");
            device.push_back(HexOf(isp::AccessBytes(settings, isp::access::ModuleStart(type))));
        }
        ASSERT_TRUE(w.startHidBus(device, tcp));
        if (tcp) {
            ASSERT_EQ(w.hidBus().rfind("tcp:127.0.0.1:", 0), 0u) << w.hidBus();
        }
        const ProcessRun r = w.ispOnHidBus("isp-demo");
        EXPECT_EQ(r.status, 6) << r.out;
        EXPECT_EQ(LastLine(r.out), "RESULT=6 REGION=- EXITCODE=6") << r.out;
        EXPECT_NE(r.out.find("program successfully updated"), std::string::npos) << r.out;
        if (type == 154) {
            EXPECT_NE(r.out.find("VENTO updated"), std::string::npos) << r.out;
        }
        if (type == 138) {
            EXPECT_NE(r.out.find("Waiting for end of programming"), std::string::npos) << r.out;
        }
        ASSERT_TRUE(w.stopDevice());
        EXPECT_TRUE(w.dumpHoldsImage());
        // The re-attach: the first attachment goes, the module comes back under a new id and the
        // program opens that one.
        EXPECT_TRUE(w.logShows("BUS open hid-1", "BUS gone hid-1", 0)) << w.log();
        EXPECT_TRUE(w.logShows("BUS gone hid-1", "BUS dev hid-2", 0)) << w.log();
        EXPECT_TRUE(w.logShows("BUS dev hid-2", "BUS open hid-2", 0)) << w.log();
    }
}

// A module pulled out during the writes ends the run at once; one that comes back from its
// restart as another unit is not taken up.
TEST(EndToEndUsb, ModuleThatGoesOrChangesIsNotProgrammed) {
    isp::Settings settings;
    isp::AddAccessDefaults(settings);
    const std::string request = HexOf(isp::AccessBytes(settings, isp::access::Entry(105)));
    struct Case {
        const char* name;
        std::vector<std::string> device;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"pulled out while written", {"--hid-pull-after", "40"}, 4, "Writing to memory"},
        {"back as another unit", {"--hid-back-serial", "SN-OTHER"}, 3, "Starting ISP mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(105);
        std::vector<std::string> device = {"--hid-serial", "SN-E2E", "--hid-request-hex", request};
        device.insert(device.end(), c.device.begin(), c.device.end());
        ASSERT_TRUE(w.startHidBus(device));
        const auto t0 = std::chrono::steady_clock::now();
        const ProcessRun r = w.ispOnHidBus("isp-demo");
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("program successfully updated"), std::string::npos) << r.out;
        ASSERT_TRUE(w.stopDevice());
        if (c.status == 4) {
            EXPECT_NE(w.log().find("BUS pulled out hid-2"), std::string::npos) << w.log();
            // Identification tries of the module request before, nothing long after the pull.
            EXPECT_LT(took, std::chrono::seconds(30)) << r.out;
        } else {
            EXPECT_NE(w.log().find("BUS dev hid-2 (USB module SN-OTHER)"), std::string::npos) << w.log();
            EXPECT_EQ(w.log().find("BUS open hid-2"), std::string::npos) << w.log();
        }
    }
}

TEST(EndToEndUsb, NoMatchingModuleWaitsForTheCableUntilStopped) {
    World w(105);
    // A module of another product only: nothing to list. The unattended limit is the default
    // (180 s) and too long for a test, so Stop comes as a signal instead.
    ASSERT_TRUE(w.startHidBus({"--hid-type", "141"}));
    std::vector<std::string> e = w.env();
    e.push_back("ISP_HID_BUS=" + w.hidBus());
    Interrupt stop{SIGINT, [&, t0 = std::chrono::steady_clock::now()] {
                       return std::chrono::steady_clock::now() - t0 > std::chrono::seconds(2);
                   }};
    const ProcessRun r = isp::support::Spawn({(w.dir() / "isp-demo").string(), "1", "FULLAUTO"}, e, 60, &stop);
    EXPECT_NE(r.out.find("Plug the USB cable"), std::string::npos) << r.out;
    // Stopped by the operator before anything ran: "nothing run", so a caller does not go on.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.msAfterSignal, 3000) << r.out;
}

}  // namespace
