#pragma once
// Per-type behaviour of the update session, one row per group of device types that behave alike:
// how a device that finishes its programming by itself shows that it is done (the second pass),
// the restart at the end of a device's run, and the steps that only some types take. The session
// and its policy read the row; types without a row take the default row.
#include <array>
#include <cstdint>

namespace isp {

// How the device shows, in the second pass, that it has finished its programming by itself.
enum class DoneSign : uint8_t {
    PortBack,  // its serial port is back: listed four polls (250 ms apart) in a row, then opened
               // six times in a row
    Prompt,    // "?"; the session then continues at the ready stage
    RunText,   // "run"
    RdyText,   // "rdy"; power-cycle mode, and the device comes back warm
    UsbProbe,  // the probe and the identification answered alike three times over USB
    UsbBack,   // the USB device drops off the bus and comes back under the same name
    UsbTextBack,  // a text that names the updated module, then the USB device comes back
    UsbPlug,   // the USB plug wait of the link preparation takes the place of this wait
};

struct SessionTraits {
    std::array<uint16_t, 12> types{};  // the types of the row; 0 ends the list

    // Second pass.
    DoneSign doneSign = DoneSign::PortBack;
    uint32_t doneBaud = 0;             // the port is opened at this rate for the sign (0: not here)
    uint32_t doneLimitMs = 75000;      // WaitLimit of the wait for the sign
    bool noRunInSecondPass = false;    // the device restarts itself: no run command then
    bool reentersAfterSecondPass = false;  // enters ISP mode again although it has no reset option
    bool quietSecondPass = false;      // the second pass asks no confirmation questions

    // Start of a pass.
    bool autoPowerCycle = false;       // power-cycle mode is forced in fully automatic runs
    bool identityPatch = false;        // the image gets a fresh identity word (see kIdentityOffset)

    // End of a device's run.
    uint16_t drainAfterRestartMs = 0;  // drain after the run command (when no second pass follows)
    bool serialNumber = false;         // the serial-number step follows the write, and the success
                                       // line waits for it
    bool offersRestore = false;        // the default-settings restore is offered (file version
                                       // x.09 and later)
};

// The four bytes of the identity word that the session draws afresh for types with identityPatch;
// they lie in block 127, which the comparison of those types therefore leaves out.
inline constexpr uint32_t kIdentityOffset = 0x3FFC;

// The row of a type (the default row for types without one).
const SessionTraits& SessionTraitsOf(uint16_t type);

}  // namespace isp
