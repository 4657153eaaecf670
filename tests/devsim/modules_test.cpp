// Attached modules, driven byte by byte as the host drives them: receiver cards, start texts, the
// fixed-word text, module strings, the handshake (challenge and fixed), the panel's secure
// exchange and finishing by itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "bench_host.h"
#include "tools/devsim/modules/block_cipher.h"
#include "tools/devsim/modules/secure_frames.h"

namespace isp::devsim::testing {
namespace {

// Tests that drive simulated attached modules through a Bench the way the host does: open the line
// at a rate and parity, send bytes, then collect or ask for the answer. Each test then checks the
// reply bytes, the model's state and counters, and its log. Small helpers build the input. cat
// joins pieces in order and counting makes ascending bytes. challenge lays out the handshake
// challenge. seal and unseal build and check the panel's secure messages with BlockCipher and
// crc32Msb. wrap builds the keypad's wrapped frame. Handshake frames are enciphered with
// LinkCipher objects, whose states the tests keep and compare with the model's.
const Bytes kWake(8, 0xFF);
// The request the tests send once a module is in ISP; every test that sends it expects "ISP
// ready\r\n" back.
const Bytes kReadyRequest = text("Start ISP mode\r\n");
// The eight '?' bytes a handshaking module sends, and also the confirmation the host sends back
// inside a frame.
const Bytes kBurst(8, '?');

// Joins the parts in order, for example cat({{5}, kCardCommand}) gives 05 'i' 'x' 'q'.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives n ascending bytes, so counting(16) is 00..0F; past 255 the cast wraps back to 0.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

// ---- Receiver cards -------------------------------------------------------------------------

const Bytes kCardCommand = text("ixq"), kCardAltCommand = text("IXQ");  // invented
const Bytes kCardReply = text("ok7"), kCardAltReply = text("OK7");

// A classic device with a card at the given number, answering at a final rate of 57600.
// promptRepeatMs is 0 here, as in the other profiles whose tests expect exactly one '?'.
DeviceProfile cardDevice(int number) {
    DeviceProfile p = DeviceProfile::forKind(kClassicKind);
    p.card.number = number;
    p.card.command = kCardCommand;
    p.card.reply = kCardReply;
    p.card.altCommand = kCardAltCommand;
    p.card.altReply = kCardAltReply;
    p.card.finalBaud = 57600;
    p.promptRepeatMs = 0;
    return p;
}

struct CardCase {
    const char* name;
    int number;
    bool altReply;  // the card has an alternative reply
    char parity;    // the host's parity at 4800 bd
    // The card number byte followed by one of the two commands.
    Bytes question;
    Bytes answer;   // empty: the card stays silent
};

// Card 5 answers its own number only, with parity E. The alternative command gets the alternative
// reply, or the plain reply when the alternative reply is cleared. Another number, card 0 asked as
// 10, and parity N all get silence.
TEST(DevsimModules, ReceiverCardAnswersOnlyItsOwnQuestion) {
    const CardCase cases[] = {
        {"own number, command", 5, true, 'E', cat({{5}, kCardCommand}), cat({{5}, kCardReply})},
        {"own number, alternative", 5, true, 'E', cat({{5}, kCardAltCommand}), cat({{5}, kCardAltReply})},
        {"alternative without its own reply", 5, false, 'E', cat({{5}, kCardAltCommand}), cat({{5}, kCardReply})},
        {"another card's number", 5, true, 'E', cat({{6}, kCardCommand}), {}},
        {"card 0, asked as card 10", 0, true, 'E', cat({{10}, kCardCommand}), {}},
        {"without parity", 5, true, 'N', cat({{5}, kCardCommand}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProfile p = cardDevice(c.number);
        // Clearing altReply makes this case check that the alternative command falls back to the
        // plain reply.
        if (!c.altReply) p.card.altReply.clear();
        Bench b(p);
        ASSERT_TRUE(b.open(4800, c.parity));
        EXPECT_EQ(b.ask(c.question), c.answer);
        // A silent card must leave the device in the application, and there is no prompt to look
        // for.
        if (c.answer.empty()) {
            EXPECT_EQ(b.model().state(), DeviceState::Application);
            continue;
        }
        // No prompt while the host still listens at 4800 E; "?" once it opens at the final rate.
        EXPECT_TRUE(b.collect(500).empty());
        // The host moves to the card's finalBaud from cardDevice; only then does the single prompt
        // appear.
        ASSERT_TRUE(b.open(57600));
        EXPECT_EQ(b.collect(100), (Bytes{'?'}));
        EXPECT_EQ(b.ask(kReadyRequest), text("ISP ready\r\n"));
    }
}

// With cardGarbage set, the alternative question gets only the garbage byte and the device stays
// in the application. The host's 0x0A '!' answer is logged as a nak and gets nothing back. A
// second question with the plain command is then answered normally, and only that answer counts in
// cardAnswers.
TEST(DevsimModules, ReceiverCardSendsGarbageFirstAndTakesTheNegativeAnswer) {
    DeviceProfile p = cardDevice(3);
    p.faults.cardGarbage = 0x0A;
    Bench b(p);
    ASSERT_TRUE(b.open(4800, 'E'));
    EXPECT_EQ(b.ask(cat({{3}, kCardAltCommand})), (Bytes{0x0A}));
    EXPECT_EQ(b.model().state(), DeviceState::Application);
    EXPECT_TRUE(b.ask({0x0A, '!'}).empty());
    EXPECT_TRUE(b.logHas("CARD 3 nak"));
    EXPECT_EQ(b.ask(cat({{3}, kCardCommand})), cat({{3}, kCardReply}));
    EXPECT_EQ(b.model().state(), DeviceState::Isp);
    EXPECT_EQ(b.model().counters().cardAnswers, 1u);
}

// ---- Start texts and the fixed-word text ----------------------------------------------------

struct AttemptCase {
    uint32_t baud;
    char parity;
    uint16_t word;
    // Whether this attempt should draw the prompt.
    bool heard;
};

// The host's attempts in turn on one module that listens at 38400 bd, parity E, word 0x12F4 only:
// wake-up, text, word high byte first; after an attempt with parity, the host listens with N.
TEST(DevsimModules, StartTextOnlyAtItsOwnAttempt) {
    // The start text as the module expects it, with 0xFF after each character.
    DeviceProfile p = DeviceProfile::forKind(kClassicKind);
    p.startText.text = {'M', 0xFF, 'O', 0xFF, 'D', 0xFF, 'U', 0xFF, 'L', 0xFF, 'E', 0xFF, '-', 0xFF, '1', 0xFF};
    p.startText.baud = 38400;
    p.startText.parity = 'E';
    p.startText.word = 0x12F4;
    p.promptRepeatMs = 0;
    // Only the last attempt matches all three conditions. 0xF412 goes out as F4 12 while the
    // module waits for 12 F4.
    const AttemptCase attempts[] = {
        {115200, 'N', 0x12F4, false}, {38400, 'N', 0x12F4, false}, {38400, 'O', 0x12F4, false},
        {38400, 'E', 0xF412, false},  // the word low byte first
        {38400, 'E', 0x12F4, true},
    };
    // One Bench serves every attempt, so the earlier misses must not stop the module from hearing
    // the last attempt.
    Bench b(p);
    for (const auto& a : attempts) {
        SCOPED_TRACE(std::to_string(a.baud) + a.parity + " " + std::to_string(a.word));
        ASSERT_TRUE(b.open(a.baud, a.parity));
        // Wake-up, then the text, then the word high byte first: 0x12F4 is sent as 12 F4.
        b.send(cat({kWake, p.startText.text, {static_cast<uint8_t>(a.word >> 8), static_cast<uint8_t>(a.word)}}));
        // For 200 ms the host still listens at the attempt's parity, and with parity nothing may
        // arrive there. The host then reopens with N for the rest of the 2000 ms.
        Bytes before = b.collect(200);
        if (a.parity != 'N') {
            EXPECT_TRUE(before.empty());
            ASSERT_TRUE(b.open(a.baud, 'N'));
        }
        // Both windows together hold a single '?' only for the matching attempt.
        Bytes r = cat({before, b.collect(1800)});
        EXPECT_EQ(r, a.heard ? Bytes{'?'} : Bytes{});
    }
    EXPECT_EQ(b.ask(kReadyRequest), text("ISP ready\r\n"));
}

struct FixedWordCase {
    const char* name;
    uint32_t baud;
    Bytes word;
    bool heard;
};

// The fixed-word text is heard only when followed by F3 FF at 57600. The reversed word or the
// right word at 19200 is ignored. Each case starts from a fresh Bench.
TEST(DevsimModules, FixedWordTextAt57600) {
    const Bytes startText = text("FIXEDWORD-TEXT-0");
    const FixedWordCase cases[] = {
        {"F3 FF at 57600", 57600, {0xF3, 0xFF}, true},
        {"the word high byte first", 57600, {0xFF, 0xF3}, false},
        {"at 19200", 19200, {0xF3, 0xFF}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProfile p = DeviceProfile::forKind(kClassicKind);
        p.fixedWordText = startText;
        p.promptRepeatMs = 0;
        Bench b(p);
        ASSERT_TRUE(b.open(c.baud));
        EXPECT_EQ(b.ask(cat({kWake, startText, c.word}), 300), c.heard ? Bytes{'?'} : Bytes{});
    }
}

// ---- Module strings and the handshake -------------------------------------------------------

const Bytes kModuleString = text("MODULE-STRING-26");

// Type 26 with its module string heard at 115200 and the handshake run at 115200; the string leads
// to the handshake unless moduleString.handshake is turned off.
DeviceProfile handshakeModule() {
    DeviceProfile p = DeviceProfile::forKind(kClassicKind);
    p.typeCode = 26;
    p.moduleString.text = kModuleString;
    p.moduleString.baud = 115200;
    p.handshake.baud = 115200;
    p.promptRepeatMs = 0;
    return p;
}

struct TriggerCase {
    const char* name;
    DeviceProfile profile;
    // The rate the trigger is sent at; listenBaud is where the host then waits for the answer.
    uint32_t sendBaud;
    Bytes send;
    uint32_t listenBaud;
    Bytes expect;
};

// The expected answer is "?" bursts when the handshake follows, a single '?' when the prompt
// follows, or nothing when the string comes at the wrong rate. The power-on case sends nothing at
// all and relies on powerCycle.
TEST(DevsimModules, TriggersLeadToTheHandshakeOrThePrompt) {
    DeviceProfile prompting = handshakeModule();  // 63/64 outside power-cycle mode
    prompting.moduleString.handshake = false;
    DeviceProfile slowString = handshakeModule();  // 137: its string at 19200
    slowString.moduleString.text = text("MODULE-STRING-137-");
    slowString.moduleString.baud = 19200;
    DeviceProfile powerOn = DeviceProfile::forKind(kClassicKind);  // 51
    powerOn.powerCycle = true;
    powerOn.powerCycleDelayMs = 100;
    powerOn.handshake.baud = 57600;
    const TriggerCase cases[] = {
        {"string, then the handshake", handshakeModule(), 115200, cat({kWake, kModuleString}), 115200, kBurst},
        {"string, then the prompt", prompting, 115200, cat({kWake, kModuleString}), 115200, {'?'}},
        {"string at 19200, handshake at 115200", slowString, 19200, cat({kWake, slowString.moduleString.text}),
         115200, kBurst},
        {"power-on handshake", powerOn, 57600, {}, 57600, kBurst},
        {"string at another rate", handshakeModule(), 57600, cat({kWake, kModuleString}), 115200, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.profile);
        ASSERT_TRUE(b.open(c.sendBaud));
        b.send(c.send);
        // Whatever the trigger draws in the first 20 ms is thrown away; the check covers the 400
        // ms that follow.
        b.collect(20);
        // The slow-string case sends at 19200 and must reopen at 115200 to hear the bursts.
        if (c.listenBaud != c.sendBaud) {
            ASSERT_TRUE(b.open(c.listenBaud));
        }
        EXPECT_EQ(b.collect(400), c.expect);
    }
}

// Tick, then the low three bytes of the session value low first, then four '?'. For example,
// challenge(0x5C, 0x00ABCDEF) gives 5C EF CD AB 3F 3F 3F 3F. The value's top byte is dropped.
Bytes challenge(uint8_t tick, uint32_t sessionValue) {
    return {tick, static_cast<uint8_t>(sessionValue), static_cast<uint8_t>(sessionValue >> 8),
            static_cast<uint8_t>(sessionValue >> 16), '?', '?', '?', '?'};
}

// The whole way in: string, "?" bursts, challenge, reply, confirmation, prompt, ready text, sync
// and an enciphered command, with the cipher states the host keeps.
TEST(DevsimModules, HandshakeTakesTheSessionValueFromItsReply) {
    Bench b(handshakeModule());
    ASSERT_TRUE(b.open(115200));
    b.send(cat({kWake, kModuleString}));
    // Bursts can repeat within 700 ms, so only the last eight bytes are compared.
    Bytes bursts = b.collect(700);
    ASSERT_GE(bursts.size(), 8u);
    EXPECT_EQ(Bytes(bursts.end() - 8, bursts.end()), kBurst);

    // The challenge is framed under the handshake cipher seeded with 0x3F3F3F3F.
    LinkCipher hs(0x3F3F3F3F);
    const Bytes reply = b.ask(frame(challenge(0x5C, 0x00ABCDEF), &hs));
    ASSERT_EQ(reply, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    // The module's session value is reply bytes 4..7 read low first: 55 66 77 88 gives 0x88776655.
    const uint32_t sv = uint32_t(reply[4]) | uint32_t(reply[5]) << 8 | uint32_t(reply[6]) << 16 |
                        uint32_t(reply[7]) << 24;
    EXPECT_EQ(sv, 0x88776655u);
    // The log shows the tick and the 24 bits of session value that the challenge carried.
    EXPECT_TRUE(b.logHas("HANDSHAKE challenge tick=0x5C sv=0xABCDEF"));

    // The confirmation is framed under a cipher seeded with the new value. Afterwards the model's
    // cipher state must equal the host's, so both advanced in step over the same frame.
    LinkCipher host(sv);
    EXPECT_EQ(b.ask(frame(kBurst, &host)), (Bytes{'?'}));
    EXPECT_TRUE(b.logHas("HANDSHAKE sv=0x88776655"));
    EXPECT_TRUE(b.model().cipherOn());
    EXPECT_EQ(b.model().cipherState(), host.state());
    EXPECT_EQ(b.ask(kReadyRequest), text("ISP ready\r\n"));

    // A command enciphered on from there, then the sync that announces the next value.
    EXPECT_EQ(b.ask(frame({'2'}, &host)), (Bytes{'+'}));
    // The next value is taken from the host cipher's state after the '2' frame. It is sent low
    // byte first behind 0xC4 in a clear frame, after the five leading bytes on the next line.
    const uint32_t next = host.state() + 0x137F8CEFu;
    Bytes sync = frame({0xC4, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                        static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)});
    EXPECT_EQ(b.ask(cat({Bytes{0, 0, 1, 0, 0xBA}, sync})), (Bytes{'+'}));
    // A 'Y' enciphered from the announced value gets its eight-byte answer. The counters show one
    // handshake and no rejected frame along the whole way.
    LinkCipher synced(next);
    EXPECT_EQ(b.ask(frame({'Y'}, &synced)).size(), 8u);
    EXPECT_EQ(b.model().counters().handshakes, 1u);
    EXPECT_EQ(b.model().counters().badFrames, 0u);
}

// How the host frames a message: HandshakeState under 0x3F3F3F3F, CarriedOn on that same cipher
// after the challenge, NewValue under a fresh cipher from the session value, or Clear with no
// cipher.
enum class From { HandshakeState, CarriedOn, NewValue, Clear };

struct HandshakeCase {
    const char* name;
    From challenge, confirmation;
    // replied means the challenge drew an eight-byte reply; prompted means the confirmation drew
    // '?' and moved the device to Isp.
    bool replied, prompted;
};

// Only the challenge under 0x3F3F3F3F followed by a confirmation under the new value reaches Isp.
// A confirmation carried on or sent in clear leaves the device in Handshake, and a challenge in
// clear gets no reply at all.
TEST(DevsimModules, HandshakeCipherStates) {
    const HandshakeCase cases[] = {
        {"challenge from 0x3F3F3F3F, confirmation from the new value", From::HandshakeState, From::NewValue, true,
         true},
        {"confirmation carried on from the challenge", From::HandshakeState, From::CarriedOn, true, false},
        {"confirmation in clear", From::HandshakeState, From::Clear, true, false},
        {"challenge in clear", From::Clear, From::NewValue, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(handshakeModule());
        ASSERT_TRUE(b.open(115200));
        b.send(cat({kWake, kModuleString}));
        b.collect(200);
        LinkCipher hs(0x3F3F3F3F);
        Bytes r = b.ask(c.challenge == From::Clear ? frame(challenge(1, 2)) : frame(challenge(1, 2), &hs));
        EXPECT_EQ(r.size(), c.replied ? 8u : 0u);
        // 0x88776655 is the session value the previous test reads from the module's reply.
        LinkCipher fresh(0x88776655);
        // A null cipher makes frame send the confirmation in clear.
        LinkCipher* cipher = c.confirmation == From::NewValue ? &fresh : c.confirmation == From::CarriedOn ? &hs : nullptr;
        EXPECT_EQ(b.ask(frame(kBurst, cipher)), c.prompted ? Bytes{'?'} : Bytes{});
        EXPECT_EQ(b.model().state(), c.prompted ? DeviceState::Isp : DeviceState::Handshake);
    }
}

struct FixedHandshakeCase {
    const char* name;
    Bytes wire;
    bool ready;
};

// After a 300 ms power cycle the module prompts once at 115200. It then accepts only 00..0F sent
// as a clear frame. The same bytes raw, the bytes enciphered, or only fifteen of them get nothing.
// Once accepted, the cipher stays off and 'Y' in clear is answered.
TEST(DevsimModules, FixedHandshakeTakesTheSixteenBytesAsACommandInClear) {
    LinkCipher hs(0x3F3F3F3F);
    const FixedHandshakeCase cases[] = {
        {"00..0F as a command in clear", frame(counting(16)), true},
        {"00..0F raw", counting(16), false},
        {"00..0F enciphered", frame(counting(16), &hs), false},
        {"00..0E", frame(counting(15)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProfile p = DeviceProfile::forKind(kClassicKind);
        p.typeCode = 109;
        p.powerCycle = true;
        p.powerCycleDelayMs = 300;
        p.handshake.baud = 115200;
        p.handshake.fixed = true;
        p.promptRepeatMs = 0;
        Bench b(p);
        ASSERT_TRUE(b.open(115200));
        EXPECT_EQ(b.collect(600), (Bytes{'?'}));
        EXPECT_EQ(b.ask(c.wire), c.ready ? Bytes{'?'} : Bytes{});
        if (!c.ready) continue;
        EXPECT_FALSE(b.model().cipherOn());
        EXPECT_EQ(b.ask(frame({'Y'})).size(), 8u);
    }
}

// ---- The panel's secure exchange ------------------------------------------------------------

const SecureKey kPanelKey{0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x6B, 0xD4, 0x18,
                          0xF0, 0x49, 0x2D, 0x86, 0xC5, 0x7A, 0x13, 0xE9};
const Bytes kRequestText{0xFF, 0x00, 0x00, 0x00, 0x00};

// A secure message as the host builds it: FF FF FF FF, length | 0x8000, then enciphered: four
// filler bytes, the text, filler up to `body` bytes, CRC-32 of length and body (high byte first).
Bytes seal(const Bytes& textBytes, size_t body, const SecureKey& key, uint8_t fill = 0xA5) {
    const uint8_t lens[2] = {static_cast<uint8_t>(0x80 | textBytes.size() >> 8), static_cast<uint8_t>(textBytes.size())};
    Bytes plain(4, fill);
    plain.insert(plain.end(), textBytes.begin(), textBytes.end());
    plain.resize(body, static_cast<uint8_t>(fill + 1));
    // The CRC runs over the two clear length bytes first, then the body, each before encipherment.
    const uint32_t crc = crc32Msb(plain.data(), plain.size(), crc32Msb(lens, 2));
    for (int shift = 24; shift >= 0; shift -= 8) plain.push_back(static_cast<uint8_t>(crc >> shift));
    // Body and CRC are enciphered together in place; the header and length stay in clear.
    BlockCipher(key.data(), key.size()).encipherText(plain);
    return cat({{0xFF, 0xFF, 0xFF, 0xFF, lens[0], lens[1]}, plain});
}

// The text of a secure message with the stated body length, or nothing when it does not check.
Bytes unseal(const Bytes& message, size_t body, const SecureKey& key) {
    // Anything but exactly 6+body+4 bytes, or a start other than four 0xFF bytes (the front of
    // kWake), yields nothing.
    if (message.size() != 6 + body + 4 || !std::equal(kWake.begin(), kWake.begin() + 4, message.begin()))
        return {};
    // The text length comes from the header with the 0x80 flag masked off.
    const size_t len = size_t(message[4] & 0x7F) << 8 | message[5];
    Bytes plain(message.begin() + 6, message.end());
    BlockCipher(key.data(), key.size()).decipherText(plain);
    // The CRC is computed as in seal, over the sent length bytes and the deciphered body, then
    // compared with the four bytes after the body read high first.
    const uint32_t crc = crc32Msb(plain.data(), body, crc32Msb(message.data() + 4, 2));
    const uint32_t stored = uint32_t(plain[body]) << 24 | uint32_t(plain[body + 1]) << 16 |
                            uint32_t(plain[body + 2]) << 8 | plain[body + 3];
    if (crc != stored) return {};
    // The text starts after the four filler bytes and is taken at the length from the header.
    return Bytes(plain.begin() + 4, plain.begin() + 4 + static_cast<std::ptrdiff_t>(len));
}

// Type 146 with the panel enabled under kPanelKey; the handshake that follows a good exchange runs
// at 115200.
DeviceProfile panelDevice() {
    DeviceProfile p = DeviceProfile::forKind(kClassicKind);
    p.typeCode = 146;
    p.panel.enabled = true;
    p.panel.key = kPanelKey;
    p.handshake.baud = 115200;
    return p;
}

// After a wake-up at 19200, the sealed request draws a 28-byte reply: a 6-byte header, an 18-byte
// body and the CRC. Sending the answer back sealed, with a different filler, starts the handshake
// bursts at 115200. Both messages count in secureMessages.
TEST(DevsimModules, PanelAnswersTheSecureRequestAndHandshakesAfterTheReturn) {
    Bench b(panelDevice());
    ASSERT_TRUE(b.open(19200));
    b.send(kWake);
    b.collect(100);
    const Bytes request = seal(kRequestText, 12, kPanelKey);
    ASSERT_EQ(request.size(), 22u);
    const Bytes reply = b.ask(request, 200);
    // A 5-byte text: 4 filler bytes, the text, 9 filler bytes (18 in all), the CRC.
    EXPECT_EQ(reply, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x05, 0x49, 0x07, 0x6C, 0x70, 0xBC, 0x21, 0xA5, 0xE9,
                            0x8D, 0x57, 0x10, 0x8E, 0x2A, 0x8B, 0x90, 0xC3, 0xFF, 0xC9, 0x26, 0x9E, 0xC6, 0x13}));
    const Bytes answer = unseal(reply, 18, kPanelKey);
    EXPECT_EQ(answer, (Bytes{0xFF, 0x5A, 0xC3, 0x17, 0x8E}));

    b.send(seal(answer, 12, kPanelKey, 0x3C));
    b.collect(50);
    ASSERT_TRUE(b.open(115200));
    EXPECT_EQ(b.collect(400), kBurst);
    EXPECT_EQ(b.model().counters().secureMessages, 2u);
}

struct PanelCase {
    const char* name;
    Bytes request;
    bool answered;
    Bytes returned;  // sent back in a secure message
    bool handshake;
};

// None of these cases leaves the application. A changed last key byte, a flipped bit in the last
// CRC byte, or an unknown request gets no reply. A correct request gets its 28-byte reply, but a
// different text returned does not start the handshake.
TEST(DevsimModules, PanelIgnoresMessagesThatDoNotCheck) {
    SecureKey otherKey = kPanelKey;
    otherKey[15] ^= 0x01;
    Bytes spoilt = seal(kRequestText, 12, kPanelKey);
    spoilt.back() ^= 0x40;
    const PanelCase cases[] = {
        {"under another key", seal(kRequestText, 12, otherKey), false, {}, false},
        {"a spoilt byte", spoilt, false, {}, false},
        {"a request the panel does not know", seal({0xFF, 0x00, 0x00, 0x00, 0x01}, 12, kPanelKey), false, {}, false},
        {"another text sent back", seal(kRequestText, 12, kPanelKey), true, {0xFF, 0x5A, 0xC3, 0x17, 0x8F}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(panelDevice());
        ASSERT_TRUE(b.open(19200));
        // The wake-up and the request go out in one send here.
        EXPECT_EQ(b.ask(cat({kWake, c.request}), 200).size(), c.answered ? 28u : 0u);
        if (!c.returned.empty()) b.send(seal(c.returned, 12, kPanelKey));
        b.collect(50);
        EXPECT_EQ(b.model().state(), DeviceState::Application);
    }
}

// ---- Finishing by itself --------------------------------------------------------------------

struct FinishCase {
    const char* name;
    // The sign the profile sets. signBytes is what the host should hear, which is nothing when no
    // erase or write came first.
    FinishSign sign;
    bool programmed;
    Bytes signBytes;
    bool entersAgain;
};

// The device starts in ISP at 115200 with a 10 ms erase and a 4000 ms finish. 0x6B, when sent,
// makes the session count as programmed, and 0xF4 finishes it. Only after programming does the
// sign arrive, 1100 to 1300 ms after the host reopens. Only rdy then leads back into the
// handshake.
TEST(DevsimModules, SignAfterFinishingThenTheEntryAgain) {
    const FinishCase cases[] = {
        {"rdy, then the power-on entry", FinishSign::Rdy, true, text("rdy"), true},
        {"run, and the application", FinishSign::Run, true, text("run"), false},
        {"nothing erased or written", FinishSign::Rdy, false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProfile p = handshakeModule();
        p.start = StartMode::Isp;
        p.waitBaud = 115200;
        p.requireKeyLoad = false;
        p.eraseMs = 10;
        p.secondPass.sign = c.sign;
        p.secondPass.finishMs = 4000;
        Bench b(p);
        ASSERT_TRUE(b.open(115200));
        if (c.programmed) {
            // Only the final '+' is checked, since other bytes may come before it.
            EXPECT_EQ(b.ask(frame({0x6B}), 100).back(), '+');
        }
        EXPECT_EQ(b.ask(frame({0xF4})), (Bytes{'+'}));
        // The host closes the port for 2700 ms, then waits at 115200.
        b.port->close();
        // Simulated time moves on while the port is closed, so the module runs its finish with no
        // host listening.
        b.loop.advanceMs(2700);
        ASSERT_TRUE(b.open(115200));
        EXPECT_TRUE(b.collect(1100).empty());
        EXPECT_EQ(b.collect(200), c.signBytes);
        // Power-cycle style: the host sends nothing and waits for the handshake's "?" bursts.
        EXPECT_EQ(b.collect(600), c.entersAgain ? kBurst : Bytes{});
    }
}

}  // namespace
}  // namespace isp::devsim::testing

namespace isp::devsim::testing {
namespace {

// The wrapped frame of the test's own: 51 5A, length, kind, bytes, inverted rotating sum.
Bytes wrap(uint8_t kind, const Bytes& body) {
    // The length counts the body plus three: the kind byte and the two check bytes. The check adds
    // each byte from the kind onward, rotates the 16-bit sum left by one, then inverts it. For
    // kind 03 and body AA: 3 rotates to 6, plus 0xAA is 0xB0, which rotates to 0x160, and ~0x160
    // gives FE 9F.
    const size_t len = body.size() + 3;
    Bytes f{0x51, 0x5A, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), kind};
    f.insert(f.end(), body.begin(), body.end());
    uint16_t v = 0;
    for (size_t i = 4; i < f.size(); ++i) {
        v = static_cast<uint16_t>(v + f[i]);
        v = static_cast<uint16_t>(v << 1 | v >> 15);
    }
    v = static_cast<uint16_t>(~v);
    f.push_back(static_cast<uint8_t>(v >> 8));
    f.push_back(static_cast<uint8_t>(v));
    return f;
}

// A keypad behind the wrapped framing hears the host only inside it: a frame with a wrong check
// or the bare request is not heard.
TEST(DevsimModules, WrappedKeypadHearsOnlyWrappedFrames) {
    // Pins the helper to the example worked by hand above before the keypad is tested with it.
    ASSERT_EQ(wrap(0x03, {0xAA}), (Bytes{0x51, 0x5A, 0x00, 0x04, 0x03, 0xAA, 0xFE, 0x9F}));
    DeviceProfile p = DeviceProfile::forKind(kClassicKind);
    p.start = StartMode::Isp;
    p.waitBaud = 115200;
    p.wrapped = true;
    Bench b(p);
    ASSERT_TRUE(b.open(115200));
    EXPECT_TRUE(b.ask(kReadyRequest).empty());
    Bytes bad = wrap(0x03, kReadyRequest);
    // Flipping the last check bit is rejected and logged as BADWRAP check; the same frame intact
    // is answered with the plain ready text.
    bad.back() ^= 1;
    EXPECT_TRUE(b.ask(bad).empty());
    EXPECT_TRUE(b.logHas("BADWRAP check"));
    EXPECT_EQ(b.ask(wrap(0x03, kReadyRequest)), text("ISP ready\r\n"));
}

}  // namespace
}  // namespace isp::devsim::testing
