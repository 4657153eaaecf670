#pragma once
// The USB modules: how each family is brought into its update mode and what the session does
// differently for it at the end of a device's run. One row per family; the procedures are in
// engine/hid/. The request bytes are access constants ("entry.<type>", the network modules'
// start command "entry.<type>.start").
#include <array>
#include <cstdint>

#include "families/type_set.h"

namespace isp {

enum class HidEntryProc : uint8_t {
    Direct,         // nothing to send: the identification follows at once
    Probe,          // a probe every 3 s, each followed by a short identification; three misses
                    // end the entry with "not found"
    ModuleRequest,  // identification, else the type's request; the module restarts into its
                    // update mode, drops off the bus and comes back under the same name
    NetworkModule,  // phase 1: the request and the restart; phase 2: the framed identification,
                    // else the start command and the start text
};

struct HidRow {
    TypeSet types;
    HidEntryProc proc = HidEntryProc::Direct;
    // The run command keeps the device open, and the second pass follows without closing the
    // link (the device finishes its programming by itself and is watched over USB).
    bool keepsDevice = false;
    // At the end of the run the module leaves framed mode with an empty command carrying the
    // reset marker.
    bool resetMarker = false;
};

// The row of a USB type; the Direct row for any other code.
const HidRow& HidRowOf(uint16_t type);

// The probe of the probing family, sent as it is (never framed).
inline constexpr std::array<uint8_t, 7> kHidProbe{0xE1, 0x00, 0x00, 0x00, 0x01, 0x00, 0xBA};
// The replies of the module request and of the network modules' phase 1.
inline constexpr const char* kHidReadyReply = "ISP-Ready";
inline constexpr const char* kHidLoaderReply = "ISP";
// The texts a network module sends when it has finished its programming, with the line shown.
struct HidDoneText {
    const char* reply;
    const char* line;
};
inline constexpr std::array<HidDoneText, 3> kHidDoneTexts{
    {{"OK:LANIX", "LANIX updated"}, {"OK:QZ", "QZ updated"}, {"OK:VENTO", "VENTO updated"}}};

}  // namespace isp
