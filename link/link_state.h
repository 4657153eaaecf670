#pragma once
// The link state: wait countdown and stop flags, receive buffers, cipher state, HID reply buffer.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace isp {

struct LinkState {
    uint16_t targetAddress = 0;
    uint32_t countdown = 0;  // ms; 0 = disarmed
    uint32_t lastTick = 0;
    bool aborted = false;
    bool stoppedByOperator = false;
    bool replyWaitInProgress = false;  // a reply wait is running: the keep-alive only re-arms

    std::array<uint8_t, 1024> rxRing{};
    uint16_t rxHead = 0, rxTail = 0;
    std::array<uint8_t, 1025> asciiBuf{};  // positions 1..1024
    uint16_t asciiCount = 0;
    std::vector<uint8_t> addrAcc;  // at most 255 bytes
    uint8_t addrRxCount = 0;

    std::array<uint8_t, 1023> hidRxBuf{};
    uint32_t hidRxPos = 0, hidRxAvail = 0;
    uint32_t hidSeq = 0;
    bool framedMode = false;
    bool resetPending = false;
    bool awaitingArrival = false;

    bool cipherOn = false;
    uint32_t sessionValue = 0;
    uint8_t check1 = 0x31, check2 = 0xF7;
    uint16_t idleTicks = 0;

    // Options of the port dialog that the link and the session read.
    bool optSlow = false, optRestart = false, optRs485 = false, optDirect = false;

    // The USB device in use.
    int currentHid = 0;            // HidHandle, 0 = none
    std::string currentHidPath;
    std::string currentHidText;
    HidDeviceInfo currentHidInfo;  // identity of the device in use (kept after its removal)
    std::vector<HidDeviceInfo> hidList;  // the devices behind the lines of the USB device list
    bool hidListAsked = false;  // the session asks the operator to choose: the list is shown

    bool keepAliveRunning = false;  // the keep-alive's own exchange is in progress
    bool attached = false;          // LinkAttach has installed the port and HID hooks
    // Bytes taken from the port or the reply buffers, and the counts at the last tick: a tick does
    // not block while bytes wait that are new or that the caller is taking.
    uint64_t rxTaken = 0, rxTakenAtTick = 0;
    uint64_t queuedAtTick = 0;
};

}  // namespace isp
