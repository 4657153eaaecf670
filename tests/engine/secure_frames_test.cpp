// Secure messages: the CRC, the frame bytes, and receiving replies over a simulated line in
// virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "components/aes_cipher.h"
#include "engine/module_entry/secure_frames.h"
#include "engine_fixture.h"
#include "link/link.h"

namespace isp {
namespace {

using Key = std::array<uint8_t, 16>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SecureCrc32, CheckValue) {
    EXPECT_EQ(SecureCrc32(Text("123456789")), 0x0376E6E7u);
    EXPECT_EQ(SecureCrc32({}), 0xFFFFFFFFu);  // no final inversion
}

// Frames under the default key, computed once with a separate AES-128 and CRC implementation.
TEST(SecureFrame, WorkedVectors) {
    struct Case {
        const char* what;
        Bytes text, random;
        Bytes plainBody;  // prefix, text, padding and CRC before enciphering
        Bytes frame;
    };
    const Case cases[] = {
        {"5-byte text, padded to 12: one block",
         {0xFF, 0x00, 0x00, 0x00, 0x00},
         {0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23},
         {0x11, 0x12, 0x13, 0x14, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x21, 0x22, 0x23, 0x27, 0xFD, 0xAC, 0x0C},
         {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x05, 0x6D, 0x5A, 0xCF, 0x19, 0x7C, 0xE2,
          0x18, 0x4D, 0x68, 0xA5, 0x21, 0xF2, 0x31, 0xAB, 0x1A, 0xFB}},
        {"14-byte text, no padding: a block and a tail of 6",
         Text("Start ISP mode"),
         {0xA1, 0xA2, 0xA3, 0xA4},
         Cat(Cat({0xA1, 0xA2, 0xA3, 0xA4}, Text("Start ISP mode")), {0x16, 0x23, 0xCA, 0xE3}),
         {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x0E, 0x68, 0x96, 0xF0, 0xE6, 0xCF, 0xBE, 0x49, 0x5B,
          0x44, 0x4C, 0x22, 0x7F, 0x38, 0x7D, 0xCB, 0xF8, 0x02, 0x14, 0x2A, 0x04, 0xA3, 0x72}},
    };
    const Key key = Settings{}.secureFrameKey;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SecureRandomCount(c.text.size()), c.random.size());
        EXPECT_EQ(SecureFrame(c.text, c.random, key), c.frame);

        Bytes body(c.frame.begin() + 6, c.frame.end());
        DecipherText(body, key);
        ASSERT_EQ(body, c.plainBody);
        // The CRC runs over the two length bytes and the body, and is stored most significant
        // byte first; without a final inversion the CRC over all of it, CRC included, is 0.
        const Bytes lengthAndBody = Cat({c.frame[4], c.frame[5]}, Bytes(body.begin(), body.end() - 4));
        const uint32_t crc = SecureCrc32(lengthAndBody);
        EXPECT_EQ(Bytes(body.end() - 4, body.end()),
                  (Bytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)}));
        EXPECT_EQ(SecureCrc32(Cat(lengthAndBody, Bytes(body.end() - 4, body.end()))), 0u);
    }
}

TEST(SecureFrame, LengthAboveOneByte) {
    const Bytes frame = SecureFrame(Bytes(300, 0x41), Bytes(4, 0), Settings{}.secureFrameKey);
    ASSERT_EQ(frame.size(), 6u + 4 + 300 + 4);
    EXPECT_EQ(frame[4], 0x81);
    EXPECT_EQ(frame[5], 0x2C);
}

// The panel's side of the secure messages, written from the device's point of view: it reads a
// request and can send replies, padding its body to 6 bytes beyond the prefix and text (18 at
// least) before the CRC.
class Panel : public sim::SimSerialDevice {
public:
    static constexpr uint32_t kBaud = 19200;

    Panel(sim::SimLine& line, const Key& key) : line_(line), key_(key) {}

    Bytes Reply(const Bytes& text, bool badCrc = false) {
        const size_t length = text.size();
        const uint8_t hi = static_cast<uint8_t>(0x80 | (length >> 8)), lo = static_cast<uint8_t>(length);
        Bytes body{nonce_, uint8_t(nonce_ + 1), uint8_t(nonce_ + 2), uint8_t(nonce_ + 3)};
        nonce_ = static_cast<uint8_t>(nonce_ + 4);
        body.insert(body.end(), text.begin(), text.end());
        body.resize(std::max<size_t>(body.size() + 6, 18), 0x5A);
        uint32_t crc = SecureCrc32(Cat({hi, lo}, body));
        if (badCrc) crc ^= 0x00010000;
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(crc >> shift));
        EncipherText(body, key_);
        return Cat({0xFF, 0xFF, 0xFF, 0xFF, hi, lo}, body);
    }
    void Send(const Bytes& bytes) { line_.deviceSend(bytes, kBaud); }

    // Answers each request with its own text.
    bool echo = false;
    Bytes lastRequestText;

    void hostOpened(uint32_t, char) override {}
    void hostClosed() override {}
    void hostByte(uint8_t b) override {
        in_.push_back(b);
        if (in_.size() < 6) return;
        const size_t length = size_t(in_[4] & 0x7F) << 8 | in_[5];
        const size_t bodySize = std::max<size_t>(4 + length, 12) + 4;
        if (in_.size() < 6 + bodySize) return;
        const Bytes lengthBytes{in_[4], in_[5]};
        Bytes body(in_.begin() + 6, in_.end());
        in_.clear();
        DecipherText(body, key_);
        const uint32_t crc = SecureCrc32(Cat(lengthBytes, Bytes(body.begin(), body.end() - 4)));
        const uint32_t sent = uint32_t(body[bodySize - 4]) << 24 | uint32_t(body[bodySize - 3]) << 16 |
                              uint32_t(body[bodySize - 2]) << 8 | body[bodySize - 1];
        if (crc != sent) return;
        lastRequestText.assign(body.begin() + 4, body.begin() + 4 + static_cast<ptrdiff_t>(length));
        if (echo) Send(Reply(lastRequestText));
    }

private:
    sim::SimLine& line_;
    Key key_;
    Bytes in_;
    uint8_t nonce_ = 0xC0;
};

class SecureLine : public ::testing::Test {
protected:
    // A key of the test's own: the frames must use the setting, not the built-in default.
    static constexpr Key kKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                              0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    void SetUp() override {
        ctx.settings.secureFrameKey = kKey;
        ctx.session.deviceType = 146;
        line.attach(&panel);
        line.keepHostLog = true;
        ASSERT_TRUE(ctx.rs.RSopen("COM1", 6, 'N'));  // 19200 bd
    }
    uint32_t Elapsed(uint32_t startMs) { return w.loop.nowMs() - startMs; }
    // Lets the line fall silent and drops what is left of a case.
    void Settle(uint32_t ms) {
        w.loop.advanceMs(ms);
        uint8_t b;
        while (LinkRead(ctx, b)) {
        }
    }

    test::SimWorld w;
    Context& ctx = *w.ctx;
    sim::SimLine& line = w.ports.addPort("COM1");
    Panel panel{line, kKey};
};

TEST_F(SecureLine, SendsOneFrameWithOperatingSystemRandomBytes) {
    const Bytes text{0xFF, 0x00, 0x00, 0x00, 0x00};
    auto random = w.random;  // the same sequence the frame will take
    Bytes expectedRandom(SecureRandomCount(text.size()));
    random.secureBytes(expectedRandom.data(), static_cast<unsigned>(expectedRandom.size()));

    SendSecure(ctx, text);
    EXPECT_EQ(line.hostLog, SecureFrame(text, expectedRandom, kKey));
    w.loop.advanceMs(50);
    EXPECT_EQ(panel.lastRequestText, text);
}

TEST_F(SecureLine, RoundTripThroughThePanel) {
    panel.echo = true;
    const Bytes text{0xFF, 0x12, 0x34, 0x56, 0x78};
    SendSecure(ctx, text);
    const uint32_t start = w.loop.nowMs();
    EXPECT_EQ(ReceiveSecure(ctx), text);
    EXPECT_LT(Elapsed(start), 100u);
}

TEST_F(SecureLine, ReceivesTheFirstGoodReply) {
    const Bytes good = Text("ABCDEFGH-reply");
    const Bytes other = Text("second");
    Bytes truncated = panel.Reply(Text("cut short on the line"));
    truncated.resize(truncated.size() - 3);
    struct Case {
        const char* what;
        Bytes stream;
        Bytes expected;
    };
    const Case cases[] = {
        {"short text, body of 22", panel.Reply({0xFF, 0x01}), {0xFF, 0x01}},
        {"text of 8, body of length + 14", panel.Reply(Text("8 bytes!")), Text("8 bytes!")},
        {"text of 40, several blocks", panel.Reply(Bytes(40, 0xA5)), Bytes(40, 0xA5)},
        {"text of 255", panel.Reply(Bytes(255, 0x3C)), Bytes(255, 0x3C)},
        {"noise before the header", Cat({0x12, 0xFF, 0x34, 0xFF, 0xFF, 0xFF, 0x00}, panel.Reply(good)), good},
        {"five sync bytes", Cat({0xFF}, panel.Reply(good)), good},
        {"bad CRC, then a good reply", Cat(panel.Reply(other, true), panel.Reply(good)), good},
        {"length above 255, then a good reply", Cat(panel.Reply(Bytes(256, 0x11)), panel.Reply(good)), good},
        {"reply that lost bytes, then a whole one", Cat(truncated, panel.Reply(other)), other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel.Send(c.stream);
        const uint32_t start = w.loop.nowMs();
        EXPECT_EQ(ReceiveSecure(ctx), c.expected);
        EXPECT_LT(Elapsed(start), 1200u);
        Settle(500);
    }
}

TEST_F(SecureLine, NothingUsableEndsAfterTheWait) {
    struct Case {
        const char* what;
        Bytes stream;
    };
    const Case cases[] = {
        {"silence", {}},
        {"a reply under another key", [&] {
             Panel stranger(line, Settings{}.secureFrameKey);
             return stranger.Reply(Text("hello"));
         }()},
        {"a line that keeps talking", Bytes(4000, 0x55)},  // about 2 s at 19200 bd
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel.Send(c.stream);
        const uint32_t start = w.loop.nowMs();
        EXPECT_TRUE(ReceiveSecure(ctx).empty());
        // A standard wait: it ends when the countdown falls below 200 ms; the first tick may
        // charge up to 100 ms that passed before it.
        EXPECT_GE(Elapsed(start), 1100u);
        EXPECT_LE(Elapsed(start), 1400u);
        Settle(3000);
    }
}

}  // namespace
}  // namespace isp
