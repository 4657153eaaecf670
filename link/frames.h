#pragma once
// Wire formats of the frame exchange as pure functions: envelopes, check values, the byte cipher
// step and the reply decoders over the link state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "link/link_state.h"

namespace isp::frames {

using Bytes = std::vector<uint8_t>;

// The running check of the checked frame (start 0x31 / 0xF7), over plain bytes.
struct CheckedSum {
    uint8_t c1 = 0x31, c2 = 0xF7;
    void add(uint8_t b);
};

// One step of the byte cipher: returns the enciphered byte and advances the state s.
uint8_t CipherStep(uint32_t& s, uint8_t b);

// The checked frame around payload, cut into pieces: a piece is closed as soon as it holds more
// than splitAt bytes (after a byte and its stuffing byte); the last piece ends with 00 69.
// encipher (may be empty) is applied to every payload and check byte in frame order.
// prefix bytes (the E1 of one USB device) go before the lead-in.
std::vector<Bytes> CheckedFramePieces(const Bytes& payload, const std::function<uint8_t(uint8_t)>& encipher,
                                      size_t splitAt = 248, const Bytes& prefix = {});

// 16-bit add-and-rotate sum of the addressed frame (start 0x1357).
uint16_t AddressedCheck(const uint8_t* p, size_t n);
// The addressed frame; false (out untouched) when the payload exceeds 254 bytes.
bool AddressedFrame(uint16_t address, const Bytes& payload, Bytes& out);

// ASCII-hex request "\x00FLW0" + length + data + check + "X"; the 8-bit check helper is shared
// with the reply decoder (start 7, add then rotate left by one).
uint8_t AsciiCheck(uint8_t check, uint8_t c);
Bytes AsciiHexRequest(const Bytes& payload);

// Wrapped frame "QZ" + length + kind + body + inverted add-and-rotate check.
uint16_t WrappedCheck(const uint8_t* p, size_t n);
Bytes WrappedFrame(uint8_t kind, const Bytes& body);

// Numbered 64-byte output reports of the framed USB transport around an envelope of at most 1022
// bytes; the count field reads FF FF when resetPending. Empty when the envelope is too long.
std::vector<Bytes> HidFramedReports(const Bytes& envelope, bool resetPending);
// The one output report of the plain USB transport; empty when payload + 1 exceeds reportLength.
Bytes HidPlainReport(const Bytes& payload, size_t reportLength);

// Reply decoders: one received byte each, decoded bytes pushed into the receive ring.
void RingPush(LinkState& s, uint8_t b);
bool RingPop(LinkState& s, uint8_t& b);
void DecodeRaw(LinkState& s, uint8_t b);
void DecodeAsciiHex(LinkState& s, uint8_t b);
void DecodeAddressed(LinkState& s, uint8_t b);

// Framed USB reply reassembly (one 63-byte report after its report number) and the plain form.
void HidFramedReport(LinkState& s, uint8_t reportNumber, const uint8_t* data, size_t size);
void HidPlainReport(LinkState& s, uint8_t reportNumber, const uint8_t* data, size_t size);

}  // namespace isp::frames
