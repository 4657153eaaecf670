#pragma once
// The session record: the state of the update session and the process-wide results.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace isp {

struct SessionRecord {
    // Command line (set once at start).
    std::vector<std::string> args;  // the arguments without the program name
    int32_t startPort = 0;
    bool startPortGiven = false;
    bool unattended = false;
    bool unattendedRequested = false;  // pre-parsed from the command line before loading
    bool autoExit = false;
    bool restoreDefaults = false;
    bool autoFinished = false;
    bool endApplication = false;   // "end the application" was requested
    bool sessionRunning = false;   // the window refuses to close while set
    uint32_t exitCode = 0;         // result in bits 0..7, region letter in bits 8..15

    uint16_t deviceType = 0;       // DeviceTypeCode of the loaded program; 0 = none
    uint16_t reportedType = 0;
    uint16_t moduleType = 0;
    uint16_t cardAddress = 255;
    int16_t expanderCursor = -1;
    uint16_t entryWord = 0;
    uint32_t waitLimit = 0;
    bool reachedIsp = false;
    bool powerCycleMode = false;
    bool coldStart = true;
    bool secondPass = false;
    bool needSecondPass = false;
    bool doubleTimeBudget = false;
    bool unlockedByKeyPair = false;  // also the "flash keys sent" flag of the option registers
    bool moduleUpdatePending = false;
    bool moduleUpdateRun = false;
    bool oldNetworkModule = false;
    std::string moduleVersion = "000";
    bool moduleVersionUnknown = false;  // the module answered late: version shown as "unknown",
                                        // and the version floors are not applied
    std::string serialNumber;      // the device serial number as shown ("SN = "), when read
    std::string regionText;
    uint32_t regionCode = 0;
    std::string deviceVersion;     // version records: [0] type byte, [1] kind, then text
    std::string fileVersion;
    std::string deviceIdentText;
    std::vector<uint8_t> deviceBlock;  // the 64-byte identification block the device reported
    std::array<uint8_t, 10> answerMemory{};
    std::array<uint8_t, 12> sessionRandom{};  // drawn at the Program command
    std::array<uint32_t, 1024> expanderResults{};
    uint8_t optionRestarts = 0;    // restarts caused by the option-register step this session
};

}  // namespace isp
