#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "bench_host.h"

namespace isp::devsim::testing {
namespace {

const Bytes kEntry = text("ENTRYSTRING-0123");  // 16 printable characters, invented
const Bytes kWake(8, 0xFF);
const Bytes kSyncReq{0x00, 0x00, 0x01, 0x00, 0xBA};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes repeat(const Bytes& b, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}
size_t count(const Bytes& b, uint8_t v) { return static_cast<size_t>(std::count(b.begin(), b.end(), v)); }

DeviceProfile classicDevice() {
    DeviceProfile p = DeviceProfile::forKind(kClassicKind);
    p.typeCode = 12;
    p.entryBauds = {19200};
    p.waitBaud = 19200;
    p.entryString = kEntry;
    p.entryWord = 0x9832;
    p.moduleVersion = "1.06";
    p.moduleType = 0x0102;
    p.eraseMs = 2000;
    p.eraseTicks = 5;
    return p;
}

// The whole conversation from raw bytes: entry, ready stage, sync, enciphered commands.
TEST(DevsimModel, ScriptedSessionFromRawBytes) {
    Bench b(classicDevice());
    ASSERT_TRUE(b.open(19200));
    // Wake-up, then the entry string and the word low byte first.
    b.send(kWake);
    EXPECT_EQ(b.ask(cat({kEntry, {0x32, 0x98}}), 100), (Bytes{'?'}));
    EXPECT_EQ(b.ask(text("Start ISP mode\r\n")), text("ISP ready\r\n"));

    // Sync: three request frames, then C4 with the session value; the cipher starts from it.
    Bytes syncFrame = frame({0xC4, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(syncFrame, (Bytes{0, 0, 0, 5, 0xC4, 0x78, 0x56, 0x34, 0x12, 0xF5, 0xE0, 0, 0x69}));
    EXPECT_EQ(b.ask(cat({repeat(kSyncReq, 3), syncFrame})), (Bytes{'+'}));
    EXPECT_TRUE(b.logHas("SYNC sv=0x12345678"));
    LinkCipher host(0x12345678);

    // Module identification: "Y" 1.06 type 0x0102, last byte the sum of the others.
    Bytes y = b.ask(frame({'Y'}, &host));
    EXPECT_EQ(y, (Bytes{'Y', '1', '.', '0', '6', 0x01, 0x02, 0x21}));

    // Key load for the classic part: eight bytes summing to 183, then their complements.
    Bytes keys{1, 2, 3, 4, 5, 6, 7, 0};
    keys[7] = static_cast<uint8_t>(183 - 28);
    Bytes notKeys;
    for (uint8_t k : keys) notKeys.push_back(static_cast<uint8_t>(~k));
    EXPECT_EQ(b.ask(frame(cat({{'('}, keys}), &host)), (Bytes{'+'}));
    EXPECT_EQ(b.ask(frame(cat({{'T'}, notKeys}), &host)), (Bytes{'+'}));

    // Erase: "." ticks spread over the erase time, then "+".
    b.send(frame({0x6B}, &host));
    Bytes early = b.collect(1000);
    Bytes late = b.collect(1500);
    EXPECT_GE(count(early, '.'), 1u);
    EXPECT_EQ(count(early, '+'), 0u);
    EXPECT_EQ(count(cat({early, late}), '.'), 5u);
    EXPECT_EQ(late.back(), '+');
    EXPECT_EQ(b.model().counters().erases, 1u);

    // Two blocks, addressed 2 bytes low first.
    Bytes blk5(128), blk6(128, 0x00);
    for (int i = 0; i < 128; ++i) blk5[i] = static_cast<uint8_t>(i * 3 + 1);
    EXPECT_EQ(b.ask(frame(cat({{0x23, 0x80, 0x02}, blk5}), &host)), (Bytes{'+'}));
    EXPECT_EQ(b.ask(frame(cat({{0x23, 0x00, 0x03}, blk6}), &host)), (Bytes{'+'}));
    EXPECT_TRUE(std::equal(blk5.begin(), blk5.end(), b.model().memory().begin() + 5 * 128));
    EXPECT_TRUE(std::equal(blk6.begin(), blk6.end(), b.model().memory().begin() + 6 * 128));
    EXPECT_TRUE(b.logHas("WRITE block=5 addr=0x000280 ok"));

    // Block check of an erased block: the short check H L ~H ~L.
    EXPECT_EQ(b.ask(frame({'L', 0x00, 0x04}, &host)), (Bytes{0x9B, 0xBE, 0x64, 0x41}));
    uint16_t c5 = identChecksum(blk5.data(), 128);
    uint8_t h = static_cast<uint8_t>(c5 >> 8), l = static_cast<uint8_t>(c5);
    EXPECT_EQ(b.ask(frame({'L', 0x80, 0x02}, &host)),
              (Bytes{h, l, static_cast<uint8_t>(~h), static_cast<uint8_t>(~l)}));

    // Run: "+" and the device is back in its application.
    EXPECT_EQ(b.ask(frame({0xF4}, &host)), (Bytes{'+'}));
    EXPECT_EQ(b.model().state(), DeviceState::Application);
    EXPECT_EQ(b.model().counters().badFrames, 0u);
}

TEST(DevsimModel, WorkedExampleFramesDecode) {
    DeviceProfile p = classicDevice();
    p.start = StartMode::Isp;
    Bench b(p);
    ASSERT_TRUE(b.open(19200));
    b.ask({0, 0, 0, 0x01, 0x00, 0x55, 0xE1, 0x02, 0, 0x69});
    b.ask({0, 0, 0, 0x02, 0x01, 0x02, 0xD4, 0xA4, 0, 0x69});
    b.ask({0, 0, 0, 0x02, 0x01, 0x02, 0xD4, 0xA5, 0, 0x69});  // check off by one
    b.ask({0, 0, 0, 0x01, 0x00, 0x56, 0xE1, 0x02, 0, 0x69});  // broken stuffing
    EXPECT_TRUE(b.logHas("UNKNOWN 0x00 len=1"));
    EXPECT_TRUE(b.logHas("UNKNOWN 0x01 len=2"));
    EXPECT_EQ(b.model().counters().commands.at(0x00), 1u);
    EXPECT_EQ(b.model().counters().badFrames, 2u);
}

TEST(DevsimModel, CipherFollowsTheSyncAndSurvivesAResync) {
    DeviceProfile p = classicDevice();
    p.start = StartMode::Isp;
    Bench b(p);
    ASSERT_TRUE(b.open(19200));
    EXPECT_EQ(b.ask(cat({kSyncReq, frame({0xC4, 0x78, 0x56, 0x34, 0x12})})), (Bytes{'+'}));
    // FC enciphers to 00 under this value, so it travels stuffed.
    b.ask({0, 0, 0, 0x01, 0x00, 0x55, 0x20, 0x53, 0, 0x69});
    EXPECT_TRUE(b.logHas("UNKNOWN 0xFC len=1"));
    // A clear frame after the sync is not understood.
    EXPECT_TRUE(b.ask(frame({'Y'})).empty());
    EXPECT_EQ(b.model().counters().badFrames, 1u);
    // A new sync (request frames first) restarts the cipher from the new value.
    EXPECT_EQ(b.ask(cat({repeat(kSyncReq, 3), frame({0xC4, 0xEF, 0xBE, 0xAD, 0xDE})})), (Bytes{'+'}));
    LinkCipher host(0xDEADBEEF);
    EXPECT_EQ(b.ask(frame({'Y'}, &host)).size(), 8u);
    EXPECT_EQ(b.ask(frame({'Y'}, &host)).size(), 8u);
    EXPECT_EQ(b.model().cipherState(), host.state());
}

struct FormCase {
    ModuleForm form;
    const char* version;
    Bytes reply;
};

TEST(DevsimModel, ModuleIdentificationForms) {
    const FormCase cases[] = {
        {ModuleForm::Y, "5.01", {'Y', '5', '.', '0', '1', 0x00, 0x83, 0xA0}},
        {ModuleForm::W, "1.09", {'W', '1', '.', '0', '9', 0x83, 0xA2}},
        {ModuleForm::v, "1.00", {'v', '1', '.', '0', '0', 0x35}},
        {ModuleForm::V, "2.10", {'V', '2', '.', '1', '0', 0x00, 0x83, 0x12, 0x34, 0xED, 0xCB}},
        {ModuleForm::Old, "1.03", {'1', '0', '3', 0x94}},
        {ModuleForm::None, "1.00", {}},
    };
    for (const auto& c : cases) {
        DeviceProfile p = classicDevice();
        p.start = StartMode::Isp;
        p.moduleForm = c.form;
        p.moduleVersion = c.version;
        p.moduleType = 131;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_EQ(b.ask(frame({'Y'})), c.reply) << c.version;
    }
}

TEST(DevsimModel, IdentificationBlockRegionAndChipId) {
    DeviceProfile p = classicDevice();
    p.start = StartMode::Isp;
    auto ident = makeIdentBlock(12, "2.05");
    p.image.assign(32768, 0x5A);
    std::copy(ident.begin(), ident.end(), p.image.begin() + 32704);
    p.region = std::array<uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0};
    Bench b(p);
    ASSERT_TRUE(b.open(19200));

    Bytes w = b.ask(frame({'W'}));
    ASSERT_EQ(w.size(), 65u);
    EXPECT_TRUE(std::equal(ident.begin(), ident.end(), w.begin()));
    unsigned sum = 13;
    for (int i = 0; i < 64; ++i) sum += w[i];
    EXPECT_EQ(w[64], static_cast<uint8_t>(sum));

    EXPECT_EQ(b.ask(frame({0xDD})), (Bytes{'R', 'E', 'G', 1, 0, 0, 0, 0, 0, 0, 0, 0xAA}));

    // Chip ID of the classic part: the fold of its last 128 bytes, as H L ~H ~L.
    uint16_t id = identChecksum(b.model().memory().data() + 32640, 128);
    uint8_t h = static_cast<uint8_t>(id >> 8), l = static_cast<uint8_t>(id);
    EXPECT_EQ(b.ask(frame({0x4C, 0x80, 0xFF})), (Bytes{h, l, static_cast<uint8_t>(~h), static_cast<uint8_t>(~l)}));
}

struct AddressCase {
    int kind;
    uint32_t block;
    Bytes field;
};

// Every address-field form: the block lands where the field says, and the block check at the
// same field answers from what was stored.
TEST(DevsimModel, AddressFieldFormsOfEveryLayout) {
    const AddressCase cases[] = {
        {kClassicKind, 255, {0x80, 0x7F}},  // 2 bytes, low first
        {29, 511, {0x80, 0xFF}},
        {27, 447, {0x80, 0xEF}},            // low byte, high byte of address + 0x1000
        {28, 223, {0x80, 0xEF}},            // ... of address + 0x8000
        {26, 4095, {0x80, 0xFF, 0x07}},     // 3 bytes, low first
        {7, 959, {0x80, 0xDF, 0x01}},
        {1, 223, {0x00, 0x6F, 0x80}},       // 3 bytes, high first
        {15, 16255, {0x1F, 0xBF, 0x80}},
        {17, 49, {0x00, 0x9F, 0x80}},       // mapped + 0x8700
        {18, 63, {0x00, 0x9F, 0x80}},       // + 0x8000
        {19, 255, {0x00, 0xFF, 0x80}},
        {20, 799, {0x02, 0x1F, 0x80}},      // + 0x9000
        {21, 999, {0x02, 0x7F, 0x80}},      // + 0x8C00
        {22, 1023, {0x02, 0x7F, 0x80}},     // + 0x8000 below block 1024
        {22, 1039, {0x00, 0x47, 0x80}},     // block * 128 - 0x1C000 from block 1024
        {16, 9599, {0x12, 0xBF, 0x80}},
    };
    for (const auto& c : cases) {
        DeviceProfile p = DeviceProfile::forKind(c.kind);
        p.start = StartMode::Isp;
        p.moduleVersion = "5.00";  // opcodes 0x83 / no key load
        p.requireKeyLoad = false;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        Bytes data(128);
        for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i ^ c.block);
        EXPECT_EQ(b.ask(frame(cat({{0x83}, c.field, data}))), (Bytes{'+'})) << "kind " << c.kind;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), b.model().memory().begin() + size_t(c.block) * 128))
            << "kind " << c.kind << " block " << c.block;
        Bytes expect = blockCheckReply(p.chip(), data.data(), c.block);
        EXPECT_EQ(b.ask(frame(cat({{'L'}, c.field}))), expect) << "kind " << c.kind;
        EXPECT_EQ(b.ask(frame(cat({{'C'}, c.field}))), expect) << "kind " << c.kind;
    }
}

TEST(DevsimModel, ComputedCheckOfKind17StartsAtTheSentAddress) {
    DeviceProfile p = DeviceProfile::forKind(17);
    p.start = StartMode::Isp;
    Bench b(p);
    ASSERT_TRUE(b.open(19200));
    // Erased block 0 at 0x8700; value worked out by hand.
    EXPECT_EQ(b.ask(frame({'C', 0x00, 0x87, 0x00})), (Bytes{0xEF, 0x36, 0x37, 0xC6}));
}

struct RefusalCase {
    const char* name;
    int kind;
    uint16_t type;
    const char* version;
    std::vector<Bytes> before;  // sent first, each expecting "+"
    Bytes command;
    uint8_t expected;
};

TEST(DevsimModel, EraseAndWriteRules) {
    Bytes block(128, 0x11);
    Bytes std1{0x28, 0x45, 0x67, 0x01, 0x23}, std2{0x54, 0xCD, 0xEF, 0x89, 0xAB};
    const RefusalCase cases[] = {
        {"kind 1 locked", 1, 0, "1.06", {}, {0x6B}, '-'},
        {"kind 1 unlocked", 1, 0, "1.06", {std1, std2}, {0x6B}, '+'},
        {"kind 1 wrong key", 1, 0, "1.06", {std1}, {0x54, 1, 2, 3, 4}, '-'},
        {"type 26 needs no unlock", 26, 26, "1.06", {}, {0x6B}, '+'},
        {"kind 2 CC pair", 2, 0, "1.06", {{0xCC, 0x23, 0x01, 0x67, 0x45}, {0xCC, 0xAB, 0x89, 0xEF, 0xCD}}, {0x6B}, '+'},
        {"module 5.00 wants 8B", 11, 0, "5.00", {}, {0x6B}, '-'},
        {"module 5.00 erases with 8B", 11, 0, "5.00", {}, {0x8B}, '+'},
        {"module 1.06 erases with 6B", 11, 0, "1.06", {}, {0x8B}, '-'},
        {"kind 29 5.00 with keys", 29, 0, "5.00",
         {{'(', 50, 0, 0, 0, 0, 0, 0, 7}, {'T', 205, 255, 255, 255, 255, 255, 255, 248}}, {0x8B}, '+'},
        {"kind 29 keys must sum to 57", 29, 0, "5.00", {}, {'(', 50, 0, 0, 0, 0, 0, 0, 8}, '-'},
        {"kind 9 wants 0B appended", 9, 0, "1.06", {}, {0x6B}, '-'},
        {"kind 9 erase", 9, 0, "1.06", {}, {0x6B, 0x0B}, '+'},
        {"classic without key load", kClassicKind, 0, "1.06", {}, {0x6B}, '-'},
        {"classic 1.02 needs no keys", kClassicKind, 0, "1.02", {}, {0x6B}, '+'},
        {"write below the first block", 18, 0, "1.06", {}, cat({{0x23, 0x00, 0x89, 0x80}, block}), '-'},
        {"write with the old opcode on 5.00", 18, 0, "5.00", {}, cat({{0x23, 0x00, 0x8A, 0x00}, block}), '-'},
        {"kind 19 has nothing at 0x4000", 19, 0, "1.06", {}, cat({{0x23, 0x00, 0x40, 0x00}, block}), '-'},
    };
    for (const auto& c : cases) {
        DeviceProfile p = DeviceProfile::forKind(c.kind);
        p.typeCode = c.type;
        p.moduleVersion = c.version;
        p.start = StartMode::Isp;
        p.eraseMs = 10;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        for (auto& f : c.before) EXPECT_EQ(b.ask(frame(f)), (Bytes{'+'})) << c.name;
        Bytes r = b.ask(frame(c.command), 200);
        ASSERT_FALSE(r.empty()) << c.name;
        EXPECT_EQ(r.back(), c.expected) << c.name;
    }
}

TEST(DevsimModel, BlankCheckTicksThenAnswers) {
    DeviceProfile p = classicDevice();
    p.start = StartMode::Isp;
    p.blankCheckMs = 300;
    Bench b(p);
    ASSERT_TRUE(b.open(19200));
    Bytes r = b.ask(frame({0x95}), 500);
    EXPECT_EQ(count(r, '.'), 128u);  // 8192 / the classic step of 64
    EXPECT_EQ(r.back(), '+');
    b.model().memory()[200 * 128 + 7] = 0x00;
    r = b.ask(frame({0x95}), 500);
    EXPECT_EQ(r.back(), '-');
    EXPECT_LT(count(r, '.'), 128u);
}

// The last byte of an answer reaches the host when the command has crossed the wire at the
// host's rate, the device has spent its modelled delay, and the answer has crossed back; the
// delay is what the model counts and reports.
TEST(DevsimModel, AnswersKeepTheWireAndTheModelledDelay) {
    Bytes block(131, 0xA5);
    block[0] = 0x23;
    block[1] = 0x00;
    block[2] = 0x01;
    struct Case {
        const char* name;
        Bytes command;
        size_t answer;
        uint64_t delayUs;  // turnaround 170 us, block write 1290 us
    };
    const Case cases[] = {
        {"identification", frame({'Y'}), 8, 170},
        {"block write", frame(block), 1, 170 + 1290},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProfile p = classicDevice();
        p.moduleVersion = "1.02";  // writes without a key load
        p.start = StartMode::Isp;
        p.waitBaud = 115200;
        p.turnaroundUs = 170;
        p.writeBlockUs = 1290;
        Bench b(p);
        std::vector<std::pair<uint64_t, uint64_t>> delays;
        b.model().setDelaySink([&](uint64_t from, uint64_t to) { delays.emplace_back(from, to); });
        ASSERT_TRUE(b.open(115200));
        b.collect(0);
        const uint64_t per = sim::SimLine::byteTimeNs(115200, 'N');
        const uint64_t t0 = b.loop.nowUs();
        b.send(c.command);
        size_t got = 0;
        while (got < c.answer) {
            b.loop.pump(100);
            uint8_t buf[16];
            got += b.port->read(buf, sizeof buf);
        }
        const uint64_t heard = (t0 * 1000 + c.command.size() * per + 999) / 1000;
        EXPECT_EQ(b.loop.nowUs(), ((heard + c.delayUs) * 1000 + c.answer * per + 999) / 1000);
        EXPECT_EQ(b.model().counters().delayUs, c.delayUs);
        ASSERT_EQ(delays.size(), 1u);
        EXPECT_EQ(delays[0], std::make_pair(heard, heard + c.delayUs));
    }
}

TEST(DevsimModel, SpeedChangeAnswersAtTheOldRateThenMoves) {
    DeviceProfile p = classicDevice();
    p.start = StartMode::Isp;
    Bench b(p);
    ASSERT_TRUE(b.open(19200));
    EXPECT_EQ(b.ask(frame({':', 0x0B, 0x08})), (Bytes{'+'}));
    EXPECT_EQ(b.model().baud(), 115200u);
    EXPECT_TRUE(b.ask(frame({'Y'})).empty());  // the host is still at 19200
    ASSERT_TRUE(b.open(115200));
    EXPECT_EQ(b.ask(frame({'Y'})).size(), 8u);
    EXPECT_EQ(b.ask(frame({':', 0x34, 0x12})), (Bytes{'-'}));  // a word the device does not know
}

TEST(DevsimModel, EntryVariants) {
    {
        // Wrong host rate: line errors, no prompt.
        Bench b(classicDevice());
        ASSERT_TRUE(b.open(9600));
        EXPECT_TRUE(b.ask(cat({kWake, kEntry, {0x32, 0x98}}), 600).empty());
        EXPECT_GT(b.model().counters().lineErrors, 0u);
        EXPECT_EQ(b.model().state(), DeviceState::Application);
    }
    {
        // Wake-up required: the string alone is ignored.
        DeviceProfile p = classicDevice();
        p.requireWakeup = true;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_TRUE(b.ask(cat({kEntry, {0x32, 0x98}}), 600).empty());
        EXPECT_EQ(b.ask(cat({kWake, kEntry, {0x32, 0x98}}), 100), (Bytes{'?'}));
    }
    {
        // Baud cycling with a mode byte: entry at 9600, prompt at 19200, repeated until the host talks.
        DeviceProfile p = classicDevice();
        p.entryBauds = {9600};
        p.entryWord = -1;
        p.entryModeByte = 3;
        Bench b(p);
        ASSERT_TRUE(b.open(9600));
        b.ask(cat({kWake, kEntry, {3}}), 40);  // 25 bytes at 9600 take 26 ms
        ASSERT_TRUE(b.open(19200));
        EXPECT_EQ(b.collect(400), (Bytes{'?', '?'}));
        EXPECT_EQ(b.ask(text("Start ISP mode\r\n"), 700), text("ISP ready\r\n"));  // no more prompts
    }
    {
        // Power cycle: "?" after the delay once the host opens the port.
        DeviceProfile p = classicDevice();
        p.powerCycle = true;
        p.powerCycleDelayMs = 1500;
        p.promptRepeatMs = 0;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_TRUE(b.collect(1400).empty());
        EXPECT_EQ(b.collect(200), (Bytes{'?'}));
    }
}

struct ReadyCase {
    int kind;
    const char* text;
};

TEST(DevsimModel, ReadyTextByKindGroup) {
    const ReadyCase cases[] = {{1, "ISP-Ready"}, {13, "ISP-Ready"}, {17, "ISP READY"}, {28, "ISP READY"},
                               {26, "SP-Ready"}, {9, "ISP ready"},  {29, "ISP ready"}, {kClassicKind, "ISP ready"}};
    for (const auto& c : cases) {
        DeviceProfile p = DeviceProfile::forKind(c.kind);
        p.start = StartMode::Prompt;
        p.promptRepeatMs = 0;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_EQ(b.collect(100), (Bytes{'?'}));
        EXPECT_EQ(b.ask(text("Start ISP mode\r\n")), text(std::string(c.text) + "\r\n")) << c.kind;
    }
}

TEST(DevsimModel, Faults) {
    auto isp = [] {
        DeviceProfile p = classicDevice();
        p.start = StartMode::Isp;
        p.requireKeyLoad = false;
        return p;
    };
    Bytes blk(128, 0x42);
    {
        DeviceProfile p = isp();
        p.faults.silent = true;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_TRUE(b.ask(frame({'Y'})).empty());
        EXPECT_TRUE(b.logHas("IDENT Y"));
    }
    {
        DeviceProfile p = isp();
        p.faults.replyBaud = 9600;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_EQ(b.ask(frame({'Y'})), Bytes(8, 0x00));  // framing errors
    }
    {
        DeviceProfile p = isp();
        p.faults.garbage = {0x13, 0x37};
        p.faults.dropReplies = {2};
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_EQ(b.ask(frame({'2'})), (Bytes{0x13, 0x37, '+'}));
        EXPECT_TRUE(b.ask(frame({'2'})).empty());
        EXPECT_EQ(b.ask(frame({'2'})), (Bytes{0x13, 0x37, '+'}));
        EXPECT_EQ(b.model().counters().repliesDropped, 1u);
    }
    {
        DeviceProfile p = isp();
        p.faults.corruptBlocks = {4};
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_EQ(b.ask(frame(cat({{0x23, 0x00, 0x02}, blk}))), (Bytes{'+'}));
        EXPECT_EQ(b.model().memory()[4 * 128], 0x43);
        EXPECT_EQ(b.model().memory()[4 * 128 + 1], 0x42);
        EXPECT_EQ(b.model().counters().corruptedWrites, 1u);
    }
    {
        DeviceProfile p = isp();
        p.faults.vanishAfterBlocks = 2;
        Bench b(p);
        ASSERT_TRUE(b.open(19200));
        EXPECT_EQ(b.ask(frame(cat({{0x23, 0x00, 0x00}, blk}))), (Bytes{'+'}));
        EXPECT_TRUE(b.ask(frame(cat({{0x23, 0x80, 0x00}, blk}))).empty());
        EXPECT_FALSE(b.ports.portExists("COM1"));
        EXPECT_EQ(b.model().state(), DeviceState::Gone);
        EXPECT_EQ(b.model().memory()[128], 0x42);  // the second block was stored before it went
    }
}

TEST(DevsimModel, RestoreDefaultsAndSerialNumberInTheApplication) {
    DeviceProfile p = classicDevice();
    p.restoreDefaults = true;
    p.restoreMs = 3000;
    p.serialNumber = 0x000123;
    p.serialCheck = 0x000000;  // does not match: the host must see an invalid number
    p.deviceValue = 0x01020304;
    Bench b(p);
    ASSERT_TRUE(b.open(9600));
    EXPECT_TRUE(b.ask(text("$029D\r\n"), 300).empty());  // only at its own rate
    ASSERT_TRUE(b.open(19200));
    EXPECT_EQ(b.ask(text("$029D\r\n"), 300), text("$8295\r\n"));
    b.send(text("$0FFF009D\r\n"));
    EXPECT_TRUE(b.collect(2500).empty());
    EXPECT_EQ(b.collect(1000), text("$8F00\r\n"));

    ASSERT_TRUE(b.open(4800));
    EXPECT_EQ(b.ask(cat({{0xFF}, text("#?\r")}), 300), text("#+00012300000001020304\r"));
    char line[32];
    std::snprintf(line, sizeof line, "#!%06X%06X%08X\r", 0x54321u, 0x54321u ^ 0xFFFFFFu,
                  serialDerivedValue(0x01020304));
    EXPECT_EQ(b.ask(text(line), 300), text("#+\r"));
    EXPECT_EQ(b.ask(text("#!0543210ABCDE01020304\r"), 300), text("#-\r"));  // wrong check and value
    EXPECT_EQ(b.ask(cat({{0xFF}, text("#?\r")}), 300), text("#+054321FABCDE01020304\r"));
    EXPECT_EQ(b.model().counters().serialWrites, 1u);
}

}  // namespace
}  // namespace isp::devsim::testing
