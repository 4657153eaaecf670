#pragma once
// The ISP-entry procedures that many module types share, differing only in a start text, a speed,
// a 16-bit word or a table of attempts. The family rows (families/entry_rows.h) give each type its
// arguments; the procedures of engine/entry/ call these. Speeds are divisors of 115200.
//
// Each works on the session's serial port and frame layer, honours Aborted (Stop, time-outs) and
// power-cycle mode (send nothing; wait without limit, bounded by the unattended limit in
// unattended runs), and ends by waiting for the device's "?", most with the closing wait: the
// port reopened at the final divisor with no parity (unless kept), its input cleared, then "?"
// within 1200 ms or without limit. Each returns true when "?" came; a wait that runs out sets Aborted, as the
// session's time-outs do.
#include <cstdint>
#include <span>

#include "link/link_context.h"

namespace isp {

// Receiver cards: finds the card at the stored card address (TargetAddress 0..15), or searches
// 0..15 when it is 255, on 4800 bd with even parity, showing "#n" as the status while it
// searches; then the closing wait at divisorNormal (or divisorPowerCycle in power-cycle mode).
// The found address becomes TargetAddress. A fixed address is asked for 30 s at most. When no
// card answered, the countdown is left at 1200 ms for the session's next wait; after the closing
// wait Aborted is cleared (a time-out shows as the countdown at 1, a stop as StoppedByOperator).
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
// start word, sent high byte first after the start text. Each attempt sends the wake-up (with a
// 125 ms pause after it for the types of kWakeupPauseTypes), the text and word with a 200 ms
// pause before the last byte, reopens the port without parity when it had one, and waits 1800 ms
// for "?". When every attempt failed, Aborted is set. In power-cycle mode only the wait at
// divisorPowerCycle: 5000 ms in unattended runs that end by themselves, else without limit.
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

// The challenge handshake: the device's eight "?", a random 50..99 ms drain, the 8-byte challenge
// from the session value sent as a command enciphered from the state 0x3F3F3F3F, the device's
// 8-byte reply whose bytes 5..8 (low byte first) become the session value, eight "?" back as a
// command under it; then the closing wait on the same port (1200 ms, or no limit with
// waitForever). The link cipher stays on.
struct Handshake {
    uint16_t divisorPowerCycle = 1;  // the direct wait's divisor (skipHandshake)
    uint16_t divisorNormal = 1;      // the handshake's divisor
    bool skipHandshake = false;      // only the direct wait for "?"
    bool waitForever = false;        // the closing wait has no limit
    uint32_t firstWaitMs = 0;        // the wait for the eight "?"; 0 = no limit
    bool keepPort = false;           // the port stays open as it is (no reopen)
};
bool IspHandshake(LinkContext& ctx, const Handshake& h);
// The same with one "?" and, with the link cipher off, the 16 bytes 0x00..0x0F as a command in
// place of the challenge exchange; the session value stays.
bool IspHandshakeFixed(LinkContext& ctx, const Handshake& h);

}  // namespace isp
