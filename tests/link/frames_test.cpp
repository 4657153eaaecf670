// Wire formats: the worked examples, sent through the frame layer to a simulated device and
// received from it, plus the piece split, the cipher and the USB envelope.
#include <gtest/gtest.h>

#include <functional>

#include "link/frames.h"
#include "link_fixture.h"

namespace isp::linktest {
namespace {

// One row of the send table: the device type the World is built for, whether member 199 is set in
// the loader's set, the RS-485 option, which entry point sends, the payload, and the exact bytes
// the simulated device must hold afterwards.
struct SendCase {
    const char* name;
    uint16_t type;
    bool only199InFile;
    bool rs485;
    bool viaSendFrame;  // SendFrame, else LinkSend
    Bytes payload;
    Bytes expected;
};

class SendVectors : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendVectors, DeviceSeesTheFrame) {
    const SendCase& c = GetParam();
    // A fresh World per row, so no link state carries over from one row to the next.
    World w(c.type);
    if (c.only199InFile) w.ctx.loader.setMember.set(199);
    w.ctx.link.optRs485 = c.rs485;
    // This address is what appears as 04 00 right after the FF FF lead of the addressed rows.
    w.ctx.link.targetAddress = 0x0400;
    if (c.viaSendFrame) SendFrame(w.ctx, c.payload);
    else LinkSend(w.ctx, c.payload);
    // 50 ms of virtual time lets the queued writes reach the device before its bytes are compared.
    w.loop.advanceMs(50);
    EXPECT_EQ(w.device.bytes(), c.expected);
}

// Trace of checked_00: lead-in 00 00 00, length 01, the payload 00 stuffed as 00 55, the two check
// bytes E1 02, then the end pattern 00 69.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SendVectors,
    ::testing::Values(
        SendCase{"checked_00", 1, false, false, true, {0x00},
                 {0x00, 0x00, 0x00, 0x01, 0x00, 0x55, 0xE1, 0x02, 0x00, 0x69}},
        SendCase{"checked_0102", 1, false, false, true, {0x01, 0x02},
                 {0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0xD4, 0xA4, 0x00, 0x69}},
        // The second check byte is 00: stuffed like any other 00 of the body.
        SendCase{"checked_01_zero_check", 1, false, false, true, {0x01},
                 {0x00, 0x00, 0x00, 0x01, 0x01, 0xE2, 0x00, 0x55, 0x00, 0x69}},
        SendCase{"addressed_0400", 199, true, true, false, {0x01},
                 {0xFF, 0xFF, 0x04, 0x00, 0x02, 0xFF, 0x01, 0x6F, 0x70}},
        // SendFrame of a bus module sends the bare addressed frame, no checked frame inside.
        SendCase{"addressed_by_sendframe", 199, true, true, true, {0x01},
                 {0xFF, 0xFF, 0x04, 0x00, 0x02, 0xFF, 0x01, 0x6F, 0x70}},
        SendCase{"ascii_hex_0102", 24, false, false, false, {0x01, 0x02},
                 {0x00, 0x46, 0x4C, 0x57, 0x30, 0x30, 0x32, 0x30, 0x31, 0x30, 0x32, 0x38, 0x46, 0x58}},
        SendCase{"wrapped_95", 95, false, false, false, {0xAA},
                 {0x51, 0x5A, 0x00, 0x04, 0x03, 0xAA, 0xFE, 0x9F}},
        // 199 without the RS-485 option, from a file with only the 199 program: plain framing.
        SendCase{"direct_199_plain", 199, true, false, false, {0x01}, {0x01}}),
    [](const auto& p) { return std::string(p.param.name); });

// One row of the receive table: the bytes the device replies with, and exactly what LinkRead hands
// over within a second; an empty delivered means the decoder must drop every byte.
struct ReceiveCase {
    const char* name;
    uint16_t type;
    Bytes incoming;
    Bytes delivered;
};

class ReceiveVectors : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveVectors, DecoderDelivers) {
    const ReceiveCase& c = GetParam();
    World w(c.type);
    // Every row sets member 199 and RS-485, yet the ASCII and plain rows still decode by their own
    // format, so these settings alone do not switch the decoder.
    w.ctx.loader.setMember.set(199);
    w.ctx.link.optRs485 = true;
    w.reply(c.incoming);
    EXPECT_EQ(w.readFor(1000), c.delivered);
}

// The echoed request delivers nothing, and a bad check drops the frame. The ASCII rows read as 00,
// "fl", the three-digit length 001, the upper-case hex payload 2A, then two check characters and
// X. A length of 002, a changed check character or a lower-case digit rejects the frame.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ReceiveVectors,
    ::testing::Values(
        ReceiveCase{"addressed_request_echo", 199, {0xFF, 0xFF, 0x04, 0x00, 0x02, 0xFF, 0x01, 0x6F, 0x70}, {}},
        ReceiveCase{"addressed_reply", 199, {0xFF, 0xFF, 0x04, 0x00, 0x03, 0xFF, 0x01, 0x2A, 0xDF, 0x44}, {0x2A}},
        ReceiveCase{"addressed_after_garbage", 199,
                    {0x12, 0xFF, 0x34, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x03, 0xFF, 0x01, 0x2A, 0xDF, 0x44},
                    {0x2A}},
        ReceiveCase{"addressed_bad_check", 199, {0xFF, 0xFF, 0x04, 0x00, 0x03, 0xFF, 0x01, 0x2A, 0xDF, 0x45}, {}},
        // A bad frame is dropped and the next good one still decodes.
        ReceiveCase{"addressed_bad_then_good", 199,
                    {0xFF, 0xFF, 0x04, 0x00, 0x03, 0xFF, 0x01, 0x2A, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00,
                     0x03, 0xFF, 0x01, 0x2A, 0xDF, 0x44},
                    {0x2A}},
        ReceiveCase{"ascii_upper", 24, {0x00, 'f', 'l', '0', '0', '1', '2', 'A', 'B', 'A', 'X'}, {0x2A}},
        ReceiveCase{"ascii_lower_rejected", 24, {0x00, 'f', 'l', '0', '0', '1', '2', 'a', 'F', 'A', 'X'}, {}},
        ReceiveCase{"ascii_bad_check", 86, {0x00, 'f', 'l', '0', '0', '1', '2', 'A', 'B', 'B', 'X'}, {}},
        ReceiveCase{"ascii_wrong_length", 24, {0x00, 'f', 'l', '0', '0', '2', '2', 'A', 'B', 'A', 'X'}, {}},
        ReceiveCase{"ascii_noise_then_frame", 24,
                    {'X', 0x00, 'f', 0x00, 'f', 'l', '0', '0', '1', '2', 'A', 'B', 'A', 'X'}, {0x2A}},
        ReceiveCase{"plain_raw", 1, {0x00, 0xFF, 0x3F}, {0x00, 0xFF, 0x3F}}),
    [](const auto& p) { return std::string(p.param.name); });

// Fill 00 doubles every payload byte by stuffing, while 7E leaves it as is, so the split is
// checked on two very different frame lengths.
TEST(CheckedFrame, PiecesSplitPast248AndJoinToTheWholeFrame) {
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0x7E)}) {
        Bytes payload(255, fill);
        // The default call splits the frame; passing SIZE_MAX as the limit returns it as one
        // piece.
        auto pieces = frames::CheckedFramePieces(payload, nullptr);
        auto whole = frames::CheckedFramePieces(payload, nullptr, SIZE_MAX);
        ASSERT_EQ(whole.size(), 1u);
        Bytes joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i + 1 < pieces.size()) {
                // Each piece but the last holds 249 or 250 bytes, and the joined pieces equal the
                // whole frame, so splitting only cuts and adds no bytes of its own.
                EXPECT_GE(pieces[i].size(), 249u);
                EXPECT_LE(pieces[i].size(), 250u);
            }
            joined.insert(joined.end(), pieces[i].begin(), pieces[i].end());
        }
        EXPECT_EQ(joined, whole[0]);
        EXPECT_EQ(Bytes(whole[0].end() - 2, whole[0].end()), (Bytes{0x00, 0x69}));
        // No lead-in or end pattern inside the stuffed body.
        for (size_t i = 3; i + 2 < whole[0].size(); ++i) {
            EXPECT_FALSE(whole[0][i] == 0x00 && whole[0][i + 1] == 0x69) << i;
            EXPECT_FALSE(whole[0][i] == 0x00 && whole[0][i + 1] == 0x00) << i;
        }
    }
}

// Type 94 wraps each piece on its own with WrappedFrame(0x01, ...) and sends the wrapped pieces
// back to back, rather than wrapping the frame as a whole.
TEST(CheckedFrame, WrappedFamilyWrapsEachPiece) {
    World w(94);
    // 255 zero bytes plus length and checks give 258 body bytes, and each 00 among them goes out
    // as two bytes, so the frame runs well past 250.
    Bytes payload(255, 0x00);  // stuffing makes the frame longer than one piece
    SendFrame(w.ctx, payload);
    w.loop.advanceMs(200);
    auto pieces = frames::CheckedFramePieces(payload, nullptr);
    ASSERT_GT(pieces.size(), 1u);
    Bytes expected;
    for (auto& p : pieces) {
        Bytes f = frames::WrappedFrame(0x01, p);
        expected.insert(expected.end(), f.begin(), f.end());
    }
    EXPECT_EQ(w.device.bytes(), expected);
}

// The device's side of the cipher, written from the algorithm: undo the four steps, then
// advance the state with the recovered plain byte.
uint8_t Decipher(uint32_t& s, uint8_t c) {
    // The four steps run in reverse order of enciphering, using the bytes of s from highest to
    // lowest; subtraction and xor wrap modulo 256.
    uint8_t b = static_cast<uint8_t>(c - (s >> 24));
    b = static_cast<uint8_t>(b ^ (s >> 16));
    b = static_cast<uint8_t>(b - (s >> 8));
    b = static_cast<uint8_t>(b ^ s);
    // The state advances with the plain byte, so device and host stay in step only while every
    // byte is deciphered in order; one lost byte garbles all later ones.
    s = ~s + 0x426D7551u;
    s = (s << 3) | (s >> 29);
    s += b;
    return b;
}

TEST(LinkCipher, DeviceRecoversPayloadAndCheckOverSeveralFrames) {
    World w(1);
    w.ctx.link.cipherOn = true;
    // Host and device start from the same state, and that state is carried across all three frames
    // without a reset.
    w.ctx.link.sessionValue = 0x3F3F3F3F;
    uint32_t deviceState = 0x3F3F3F3F;
    // The 200 zero bytes make many cipher bytes that may come out as 00, which the stuffing then
    // has to handle.
    const std::vector<Bytes> commands = {{0x00, 0x01, 0xFF}, Bytes(200, 0x00), {0x59}};
    for (const Bytes& cmd : commands) {
        w.device.got.clear();
        SendFrame(w.ctx, cmd);
        w.loop.advanceMs(100);
        Bytes wire = w.device.bytes();
        // Unstuff: drop the 55 after every 00 of the body.
        ASSERT_EQ(Bytes(wire.begin(), wire.begin() + 3), (Bytes{0, 0, 0}));
        Bytes body;
        // Every 00 of the body is taken to be followed by 55, which is skipped. The bound leaves
        // the final 00 69 out.
        for (size_t i = 3; i + 2 < wire.size(); ++i) {
            body.push_back(wire[i]);
            if (wire[i] == 0x00) ++i;
        }
        // The body holds the length, the payload and two check bytes.
        ASSERT_EQ(body.size(), cmd.size() + 3);
        EXPECT_EQ(body[0], cmd.size());  // the length goes in clear
        Bytes plain;
        // Starts at 1 because the length byte is not enciphered; the two check bytes are
        // enciphered along with the payload.
        for (size_t i = 1; i < body.size(); ++i) plain.push_back(Decipher(deviceState, body[i]));
        EXPECT_EQ(Bytes(plain.begin(), plain.end() - 2), cmd);
        // The check covers the length byte and then the payload, taken before enciphering.
        frames::CheckedSum sum;
        sum.add(static_cast<uint8_t>(cmd.size()));
        for (uint8_t b : cmd) sum.add(b);
        EXPECT_EQ(plain[plain.size() - 2], sum.c1);
        EXPECT_EQ(plain[plain.size() - 1], sum.c2);
    }
    // The host's sessionValue advanced byte by byte exactly as the device's state did, over all
    // three frames.
    EXPECT_EQ(w.ctx.link.sessionValue, deviceState);
}

// Reads a checked frame strictly: 00 00 00, a body in which every 00 is followed by 55, then
// 00 69. False when the wire breaks the format (e.g. an unstuffed 00 in the body).
bool ParseCheckedFrame(const Bytes& wire, Bytes& body) {
    body.clear();
    // Five bytes is the least a frame can have: the lead-in and the end with an empty body.
    if (wire.size() < 5 || wire[0] != 0 || wire[1] != 0 || wire[2] != 0) return false;
    size_t i = 3;
    for (;;) {
        if (i >= wire.size()) return false;
        if (wire[i] != 0x00) {
            body.push_back(wire[i++]);
            continue;
        }
        if (i + 1 >= wire.size()) return false;
        if (wire[i + 1] == 0x55) {
            body.push_back(0x00);
            i += 2;
            continue;
        }
        // A 00 not followed by 55 must be the end 00 69 and the last two bytes; trailing bytes or
        // any other follower fail.
        return wire[i + 1] == 0x69 && i + 2 == wire.size();
    }
}

// Every one-byte payload, in clear and enciphered: whatever value the payload or either check
// byte takes on the wire, the frame parses and carries the payload and its check.
TEST(CheckedFrame, EveryOneBytePayloadIsStuffedInClearAndEnciphered) {
    // Each half walks all 256 one-byte payloads with one World, so the cipher state runs on from
    // frame to frame.
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "clear");
        World w(1);
        w.ctx.link.cipherOn = enciphered;
        w.ctx.link.sessionValue = 0x5A3C9617;
        uint32_t deviceState = 0x5A3C9617;
        int zeroChecks = 0;
        for (int v = 0; v < 256; ++v) {
            const Bytes cmd{static_cast<uint8_t>(v)};
            w.device.got.clear();
            SendFrame(w.ctx, cmd);
            w.loop.advanceMs(20);
            Bytes body;
            ASSERT_TRUE(ParseCheckedFrame(w.device.bytes(), body)) << "payload " << v;
            // Length, payload, c1 and c2 after unstuffing.
            ASSERT_EQ(body.size(), 4u) << "payload " << v;
            EXPECT_EQ(body[0], 1u);
            Bytes plain(body.begin() + 1, body.end());
            if (enciphered)
                for (uint8_t& b : plain) b = Decipher(deviceState, b);
            frames::CheckedSum sum;
            sum.add(1);
            sum.add(static_cast<uint8_t>(v));
            EXPECT_EQ(plain, (Bytes{static_cast<uint8_t>(v), sum.c1, sum.c2})) << "payload " << v;
            // body[2] and body[3] are the check bytes as sent, cipher bytes when enciphered;
            // counting their zeros shows that stuffing of a check byte was exercised at least
            // once.
            zeroChecks += (body[2] == 0) + (body[3] == 0);
        }
        EXPECT_GT(zeroChecks, 0) << "some check byte went out as 00";
    }
}

TEST(LinkCipher, IdentityWhileOff) {
    World w(1);
    w.ctx.link.sessionValue = 0x12345678;
    // cipherOn is left as World sets it, so the byte passes unchanged and the state does not move.
    EXPECT_EQ(LinkCipher(w.ctx, 0xA5), 0xA5);
    EXPECT_EQ(w.ctx.link.sessionValue, 0x12345678u);
}

TEST(AddressedFrame, PayloadOver254IsAnInternalErrorAndNothingIsSent) {
    World w(199);
    w.ctx.loader.setMember.set(199);
    w.ctx.link.optRs485 = true;
    Bytes out;
    // The length byte is the payload size plus one, as 01 gives 02 in the send table; 254 gives
    // 255, the largest that fits, and 255 does not fit, so false.
    EXPECT_TRUE(frames::AddressedFrame(1, Bytes(254, 1), out));
    EXPECT_EQ(out[4], 255);
    EXPECT_FALSE(frames::AddressedFrame(1, Bytes(255, 1), out));
    // LinkSend hits the same limit, writes nothing and logs a line starting INTERNAL ERROR.
    LinkSend(w.ctx, Bytes(255, 1));
    w.loop.advanceMs(100);
    EXPECT_TRUE(w.device.got.empty());
    EXPECT_TRUE(w.ui.sawLineStarting("INTERNAL ERROR"));
}

// Half a reply is kept in addrAcc and counted in addrRxCount; sending clears both, so stale bytes
// cannot join the next reply.
TEST(AddressedFrame, SendingEmptiesTheReplyAccumulator) {
    World w(199);
    w.ctx.loader.setMember.set(199);
    w.ctx.link.optRs485 = true;
    w.reply({0xFF, 0xFF, 0x04, 0x00, 0x03, 0xFF});  // half a reply
    EXPECT_EQ(w.readFor(1000), Bytes{});
    EXPECT_GE(w.ctx.link.addrRxCount, 6);
    LinkSend(w.ctx, {0x01});
    EXPECT_TRUE(w.ctx.link.addrAcc.empty());
    EXPECT_EQ(w.ctx.link.addrRxCount, 0);
}

// Reports are 64 bytes: report number 1, a sequence byte with 80 set on the last report, then
// data. The first report gives 2 bytes to the count, so it holds 60 envelope bytes and later
// reports hold 62. 1022 bytes need 60 + 16 × 62, which is 17 reports.
TEST(HidEnvelope, ReportCountFollowsTheEnvelopeLength) {
    struct Row {
        size_t length;
        size_t reports;
    };
    for (Row r : {Row{60, 1}, Row{61, 2}, Row{122, 2}, Row{123, 3}, Row{1022, 17}}) {
        Bytes env(r.length);
        for (size_t i = 0; i < env.size(); ++i) env[i] = static_cast<uint8_t>(i);
        auto reports = frames::HidFramedReports(env, false);
        ASSERT_EQ(reports.size(), r.reports) << r.length;
        for (size_t s = 0; s < reports.size(); ++s) {
            EXPECT_EQ(reports[s].size(), 64u);
            EXPECT_EQ(reports[s][0], 1);
            EXPECT_EQ(reports[s][1], s | (s + 1 == reports.size() ? 0x80 : 0)) << r.length;
        }
        // Count field big-endian, then the envelope, continued over the reports.
        EXPECT_EQ(reports[0][2], r.length >> 8);
        EXPECT_EQ(reports[0][3], r.length & 0xFF);
        Bytes joined;
        for (auto& rep : reports) joined.insert(joined.end(), rep.begin() + 2, rep.end());
        // The first two joined bytes are the count field, so the envelope starts at offset 2.
        EXPECT_EQ(Bytes(joined.begin() + 2, joined.begin() + 2 + static_cast<long>(r.length)), env);
    }
    // 1023 bytes is one past the largest envelope, so no reports come out at all.
    EXPECT_TRUE(frames::HidFramedReports(Bytes(1023), false).empty());
    // With the reset flag the count field is FF FF.
    auto reset = frames::HidFramedReports(Bytes(5, 1), true);
    EXPECT_EQ(reset[0][2], 0xFF);
    EXPECT_EQ(reset[0][3], 0xFF);
}

}  // namespace
}  // namespace isp::linktest
