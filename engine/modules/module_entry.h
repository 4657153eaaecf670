#pragma once
// The ISP-entry procedures that many module types share, differing only in a start text, a speed,
// a 16-bit word or a table of attempts. The family rows (families/entry_rows.h) give each type its
// arguments; the procedures of engine/entry/ call these. Speeds are divisors of 115200.
//
// Each works on the session's serial port and frame layer, honours Aborted (Stop, time-outs) and
// power-cycle mode (send nothing; wait without limit, bounded by the unattended limit in
// unattended runs), and ends with the closing wait for the device's "?". Each returns true when
// "?" came.
#include <cstdint>
#include <span>

#include "link/link_context.h"

namespace isp {

// Receiver cards: finds the card at the stored card address (TargetAddress 0..15), or searches
// 0..15 when it is 255, on 4800 bd with even parity; then the closing wait at divisorNormal (or
// divisorPowerCycle in power-cycle mode). The found address becomes TargetAddress.
struct CardEntry {
    Bytes command;             // sent after the card number
    Bytes reply;               // the card's answer after its number
    Bytes altCommand;          // empty = none; else asked first at every address
    uint16_t divisorNormal = 2;
    uint16_t divisorPowerCycle = 6;
    Bytes altReply;            // empty = none
};
bool EnterIspCard(LinkContext& ctx, const CardEntry& e);

// One attempt of the start-text entry: the port's divisor and parity ('N', 'E' or 'O') and the
// start word, sent high byte first after the start text.
struct StartTextAttempt {
    uint16_t divisor = 24;
    uint16_t word = 0xFFFF;
    char parity = 'N';
};
bool EnterIspByStartText(LinkContext& ctx, const Bytes& startText, uint16_t divisorPowerCycle,
                         std::span<const StartTextAttempt> attempts);

// The start text with the word 0xFFF3 (low byte first) at 57600 bd; closing wait at divisor 2
// (6 in power-cycle mode).
bool EnterIspFixedWord(LinkContext& ctx, const Bytes& startText);

// The challenge handshake: the device's eight "?", the 8-byte challenge from the session value,
// the device's reply setting the new session value, eight "?" back; then the closing wait.
struct Handshake {
    uint16_t divisorPowerCycle = 1;  // the direct wait's divisor (skipHandshake)
    uint16_t divisorNormal = 1;      // the handshake's divisor
    bool skipHandshake = false;      // only the direct wait for "?"
    bool waitForever = false;        // the closing wait has no limit
    uint32_t firstWaitMs = 0;        // the wait for the eight "?"; 0 = no limit
    bool keepPort = false;           // the port stays open as it is (no reopen)
};
bool IspHandshake(LinkContext& ctx, const Handshake& h);
// The same with one "?" and the 16 bytes 0x00..0x0F in place of the challenge exchange; the
// session value stays.
bool IspHandshakeFixed(LinkContext& ctx, const Handshake& h);

}  // namespace isp
