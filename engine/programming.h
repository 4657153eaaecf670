#pragma once
// Memory programming: the steps built on the ISP module's commands (engine/isp_module/: sync,
// checked commands, time budget), from the module's identification to the run command.
//
// Division of work with the update session (engine/session.*) and its policy (engine/policy.*):
//
//   session step                      calls here
//   -------------------------------   ----------------------------------------------------------
//   sync after the ready stage        SyncSession (isp_module/)      (the session sets ReachedIsp
//                                                                     and arms the keep-alive)
//   "ISP module version"              IdentifyModule, then ShowModuleVersion
//                                     (version text, register block read for modules from "500",
//                                     "incorrect" ends the session)
//   device identification             ReadDeviceIdentity             (key load, "Program version in
//                                                                     hardware", identification
//                                                                     block or chip ID)
//   version / type policy             -- policy.* decides on DeviceVersion, ReportedType,
//                                        ModuleVersion, ModuleType, RegionText, FileVersion
//   option check of group A kinds     CheckGroupAOptions             (after the policy)
//   compare                           Compare_uP(ctx, "Comparing", false)   (compare/compare.h)
//   each programming pass             SyncSession, then ProgramPass  (erase, blank check, write,
//                                                                     verify, finishing commands)
//   finish device                     RunCommand
//
// ProgramPass does not touch NeedSecondPass or ExitCode: after PassResult::Programmed the
// session applies its own rules (a skipped verify counts as a successful one).
//
// Every wait here is the frame layer's: a reply wait stops on Aborted, and the step then returns
// without sending further commands.
#include <cstdint>
#include <string>

#include "engine/context.h"
#include "engine/isp_module/chip_table.h"
#include "engine/isp_module/module_commands.h"

namespace isp {

// The ISP module's identification reply ("Y" command).
struct ModuleIdentity {
    Bytes reply;              // the accepted reply, normalised ("V" replies end 00 00 FF FF)
    uint16_t moduleType = 0;  // as reported (before the 156 -> 131 rule)
    bool oldModule = false;   // the 4-byte reply "103" 0x94
    bool late = false;        // accepted with less than 200 ms of its collection left
};
enum class ReplyJudgement { Incomplete, Valid, Invalid };
// Judges a collected reply by its first byte's length rule ("103" 0x94: 4, "v": 6, "W": 7,
// "Y": 8, "V": 11); normalises a valid "V" reply and never reads past the bytes given. A reply
// whose first byte has no length rule stays Incomplete (the collection then times out).
ReplyJudgement JudgeModuleReply(Bytes& reply);
// Up to `tries` tries until `needed` identical valid replies came. On success sets ModuleType
// (156 counts as 131 and marks the old network module) and ModuleVersion ("106" for 1.06, "000"
// for the old module).
bool IdentifyModule(Context& ctx, ModuleIdentity& out, int tries = 9, int needed = 3);

// What follows a successful IdentifyModule: shows the module version in the current status line
// (with " / " and the region text), reads the register block of modules from "500". Returns
// false when the session must end (version "incorrect": the run command was sent and the
// countdown disarmed).
bool ShowModuleVersion(Context& ctx, const ModuleIdentity& id);

// Key load (kind 29 and classic, module from "103"), the line "Program version in hardware",
// the identification block read and, without a block of kind 3, the chip ID. Sets
// DeviceVersion / deviceIdentText, ReportedType and DoubleTimeBudget, and applies the
// ModuleType rules. False when the identification could not be read (Aborted is then set).
bool ReadDeviceIdentity(Context& ctx);
// Chip ID decoding: a and b are the first two bytes of the reply (got = how many arrived). With
// fewer than two bytes the result is "unknown". Sets DeviceVersion, ReportedType and
// DoubleTimeBudget.
void ApplyChipId(Context& ctx, const uint8_t* bytes, size_t got);

// Group A kinds: option-register check after the version policy. False ends the device's run
// (countdown disarmed).
bool CheckGroupAOptions(Context& ctx);

// ---- One programming pass ----

enum class PassResult {
    Programmed,  // written and verified (or verify skipped); finishing commands sent
    Failed,      // blank check or verify failed: the session starts the next pass
    Aborted,     // Aborted is set (time-out, Stop, declined retry)
};

// Erase with unlock and blank check (skipped for types that start at the write), write, verify,
// finishing commands.
PassResult ProgramPass(Context& ctx);
// The single steps of a pass. Erase returns false when the pass ends (not blank, or Aborted).
bool EraseAndBlankCheck(Context& ctx);
bool WriteImage(Context& ctx);
// The block command (prefix, address, 128 bytes); empty when the block is skipped.
Bytes BlockCommand(const Context& ctx, const ChipRow& row, uint32_t block);
// Verify pass with its status; false shows "ERROR".
bool VerifyImage(Context& ctx);
void SendFinishingCommands(Context& ctx);

// The run command (0xF4): leaves ISP mode and runs the device's program. Checked, except for the
// types that take it as a plain command followed by a 250 ms drain. Disarms the keep-alive.
void RunCommand(Context& ctx);
// The run command sent once (checked types: the line drained, then one attempt, no question), for
// a device that leaves ISP mode because the session was stopped before anything was erased.
void RunCommandOnce(Context& ctx);

// Module version compare helpers ("500", "106", "103").
inline bool VersionAtLeast(const std::string& version, const char* floor) {
    return version >= std::string(floor);
}

}  // namespace isp
