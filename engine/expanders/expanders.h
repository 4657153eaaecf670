#pragma once
// The RS-485 expander bus: the address search, the ISP start broadcast, the identification of
// every address found, the operator's choice and the summary of a run over the chosen addresses.
//
// Every frame here goes out addressed (link/frames.h): to ctx.link.targetAddress, or to all
// expanders at kBroadcastAddress. The session (engine/session.cpp) runs IdentifyExpanders once
// per expander run, then takes the ticked addresses one after the other (NextExpanderAddress) and
// stores each one's exit code in SessionRecord::expanderResults.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/link_context.h"
#include "platform/ui.h"

namespace isp {

inline constexpr uint16_t kBusAddresses = 1024;
inline constexpr uint16_t kBroadcastAddress = 1024;

// Slot states.
inline constexpr uint16_t kSlotSilent = 0;         // nobody answered at this address
inline constexpr uint16_t kSlotAnswered = 0xFFFF;  // answered, not identified yet
inline constexpr uint16_t kSlotConflict = 0xFFFE;  // no stable answer: more than one expander

// Command bytes of the bus procedure.
inline constexpr uint8_t kScanFirst = 0xFD;
inline constexpr uint8_t kScanSecond = 0xFE;
inline constexpr uint8_t kIspStart = 0xA4;
inline constexpr uint8_t kBusRun = 0xF4;

inline constexpr const char* kExpanderCaption = "Choose expanders to update";
inline constexpr const char* kNoExpanderText = "No expander was found.";
inline constexpr const char* kConflictText = "ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)";

struct ExpanderSlot {
    uint16_t state = kSlotAnswered;  // 0, 0xFFFF, 0xFFFE or the expander's type code
    std::string identText;           // from the expander's signature; empty until read
    uint8_t language = 255;
};
using ExpanderTable = std::array<ExpanderSlot, kBusAddresses>;

// What one expander run keeps: the expander table and the check list (address order).
struct ExpanderRun {
    ExpanderTable table;
    std::vector<ExpanderItem> items;
    bool IsTicked(uint16_t address) const;
    int TickedCount() const;
};

// One binary search over the 1024 addresses with the given query command (at the broadcast
// address). Fills the table's states; false when the operator stopped it.
bool ScanExpanderBus(LinkContext& ctx, const std::string& title, ExpanderTable& table, uint8_t command);

// The whole procedure: both scans with the ISP start between them, the identification in two
// passes, the check list and the operator's choice (unattended: the initial ticks). False when
// the run cannot go on: stopped, cancelled, or no expander found (the message was shown and the
// session is marked as stopped by the operator).
bool IdentifyExpanders(LinkContext& ctx, ExpanderRun& run);

// The check list of a filled table, with the initial ticks against the file's program list.
std::vector<ExpanderItem> ExpanderLines(const ExpanderTable& table,
                                        const std::vector<std::string>& programList);
// True when the expander's firmware (its identification text) is newer than every matching
// program of the file ("<display name> v..."): the item then starts unticked.
bool ExpanderNewerThanFile(const std::string& displayName, const std::string& identText,
                           const std::vector<std::string>& programList);

// The first ticked address at or after `from`; -1 when none is left.
int NextExpanderAddress(const ExpanderRun& run, int from);

// The two summaries of a finished run over the ticked addresses, and the run's exit code
// (4 when any expander failed or none was ticked, else RegionCode x 256 + 6).
struct ExpanderSummary {
    std::string errors, others;  // lines ending in "\n"
    bool anyError = false, anyLine = false;
};
ExpanderSummary SummariseExpanders(const ExpanderRun& run, const std::array<uint32_t, 1024>& results);
// Shows the summaries (error box first; in unattended runs as status lines) and returns the
// run's result: 4 or 6 (the caller adds the region).
uint8_t ConcludeExpanderRun(LinkContext& ctx, const ExpanderRun& run);

// The banner of an expander's run: "0x" + address + ": " + its type's name.
std::string ExpanderBanner(const ExpanderRun& run, uint16_t address);

}  // namespace isp
