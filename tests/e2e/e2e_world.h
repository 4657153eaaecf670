#pragma once
// The harness of the end-to-end tests: the built program as a process against isp-devsim on
// pseudo-terminals. A world is a temporary directory holding the demo updater (the program with a
// demo package of the world's type appended), a port directory, a state directory for the audit
// log, and simulated devices on COM1, COM2, ... (each with its own ready file, command log and
// memory dump), or one simulated HID bus.
//
// A case that only needs "this device, this run, this outcome" is a row of `RunCase`, checked by
// `Check`.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tools/isp-pack/packtool.h"

namespace isp::e2e {

namespace fs = std::filesystem;
using support::ConsoleRun;
using support::Interrupt;
using support::ProcessRun;

inline const fs::path kBin = ISP_BINARY_DIR;
constexpr size_t kImageBytes = 50 * 128;  // kind 17: the blocks the device holds

class World {
public:
    explicit World(uint16_t type = 1);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // --- Simulated devices, one per port (COM<port>) -------------------------------------------
    // The demo device (type 1, standard entry) on COM<port>, with extra isp-devsim options.
    ::testing::AssertionResult startDevice(const std::vector<std::string>& extra, int port = 1);
    // A device of any type straight from isp-devsim, with no entry profile of its own.
    ::testing::AssertionResult startPlainDevice(uint16_t type, const std::vector<std::string>& extra, int port = 1);
    // Any isp-devsim command line; the port, ready file, log and dump options are added.
    ::testing::AssertionResult launchDevice(std::vector<std::string> argv, int port = 1);
    // The device is gone at once (its side of the pseudo-terminal closes: the line hangs up).
    void killDevice(int port = 1);
    // Stops the device; it writes its memory dump on the way out and ends with 0.
    ::testing::AssertionResult stopDevice(int port = 1);
    void stopDevices();

    std::string log(int port = 1) const;
    fs::path dumpPath(int port = 1) const { return dir_ / ("dump" + std::to_string(port)); }
    std::string dump(int port = 1) const;
    // The device's memory holds the world's demo image.
    ::testing::AssertionResult dumpHoldsImage(int port = 1) const;
    // Waits until the device's log shows `then` after the first `first`.
    ::testing::AssertionResult logShows(const std::string& first, const std::string& then, int limitS = 30,
                                        int port = 1) const;

    // --- The simulated HID bus ------------------------------------------------------------------
    // isp-devsim serving one USB module of the world's type, on a Unix socket or on a free TCP
    // port of 127.0.0.1 (announced in its ready file). Its log and dump are those of port 1.
    ::testing::AssertionResult startHidBus(const std::vector<std::string>& extra, bool tcp = false);
    // Where the bus listens: the socket's path or tcp:127.0.0.1:<port>.
    const std::string& hidBus() const { return hidBus_; }

    // --- The program ----------------------------------------------------------------------------
    // `program PORT MODE [extra...]` unattended, stdout and stderr together.
    ProcessRun isp(const std::string& program, const std::string& port, const Interrupt* interrupt = nullptr,
                   const std::string& mode = "FULLAUTO", size_t keepBytes = SIZE_MAX);
    // The same with stdout and stderr apart (the run's JSON lines on stdout) and extra arguments.
    ProcessRun ispApart(const std::string& program, const std::string& port, const std::vector<std::string>& extra,
                        const Interrupt* interrupt = nullptr);
    // The program unattended on the simulated HID bus.
    ProcessRun ispOnHidBus(const std::string& program);
    // The program started with no arguments: the operator gives its commands.
    std::unique_ptr<ConsoleRun> attended(const std::string& program,
                                         const std::vector<std::string>& extraEnv = {}) const;
    // Another built program (isp-log, isp-batch) with the world's environment.
    ProcessRun tool(const std::string& name, const std::vector<std::string>& args, int limitS = 60,
                    const Interrupt* interrupt = nullptr) const;
    // The console front end, the world's port directory, a state directory of its own (the audit
    // log goes there, never into the user's), no display needed.
    std::vector<std::string> env() const;
    fs::path auditDb() const { return dir_ / "state" / "isp" / "audit.db"; }

    // --- Files ----------------------------------------------------------------------------------
    // A file holding the demo image of this world's type in another version and content.
    fs::path otherImage(const std::string& version, uint32_t seed) const;
    // Writes `name` into the world: the built program with these images appended.
    void writeProgram(const std::string& name, const std::vector<pack::Bytes>& images) const;
    // A demo image of any type (kind 17, random content from `seed`).
    static pack::Bytes DemoImage(uint16_t type, const std::string& version, uint32_t seed);
    const pack::Bytes& image() const { return image_; }
    const fs::path& dir() const { return dir_; }

private:
    ::testing::AssertionResult launch(std::vector<std::string> argv, int port);

    uint16_t type_;
    support::TempDir tmp_{"isp-e2e"};
    fs::path dir_;
    std::string hidBus_;
    std::map<int, pid_t> devices_;
    pack::Bytes image_;
};

// One end-to-end case as a table row: the device, the run, and what must come of it.
struct RunCase {
    const char* name;
    uint16_t type = 1;                   // the world's type (its demo package)
    std::vector<std::string> device = {};    // isp-devsim options
    bool plain = false;                  // isp-devsim --type <type> instead of the demo device
    int status = 6;                      // the exit status
    std::vector<std::string> output = {};    // parts of the program's output
    std::vector<std::string> logSteps = {};  // in this order in the device's log
    bool holdsImage = false;             // the device's memory holds the image afterwards
    const char* port = "1";              // the program's first argument
    const char* mode = "FULLAUTO";       // its second
};

// Runs one row in a world of its own and checks each of its outcomes.
void Check(const RunCase& c);

// How often `what` occurs in `text`.
size_t Count(const std::string& text, const std::string& what);

}  // namespace isp::e2e
