// Judging the ISP module's identification replies.
#include <gtest/gtest.h>

#include "engine/programming.h"

namespace isp {
namespace {

// Appends one byte holding the sum of all bytes modulo 256. For example, {'v','1','.','0','6'}
// gives 0x76+0x31+0x2E+0x30+0x36 = 315, and 315 - 256 = 59, so 0x3B is appended.
Bytes WithSum(Bytes r) {
    uint8_t s = 0;
    for (uint8_t b : r) s = static_cast<uint8_t>(s + b);
    r.push_back(s);
    return r;
}

// Each case runs JudgeModuleReply on a copy of the reply, so the normalising rewrite seen in the
// next test cannot leak from one case into another. SCOPED_TRACE names the failing case.
TEST(ModuleReply, JudgedByTheFirstBytesLengthRule) {
    struct Case {
        const char* what;
        Bytes reply;
        ReplyJudgement want;
    };
    Bytes badSum = WithSum({'W', '1', '.', '0', '6', 0x2A});
    // Flipping the lowest bit of the appended sum leaves the text valid, so only the checksum is
    // wrong.
    badSum.back() ^= 1;
    // The old reply's last byte is 0x31+0x30+0x33 = 0x94, so 0x95 must fail. In the V cases the
    // last two bytes are the complements of bytes 7 and 8: 0x12^0xFF = 0xED and 0x34^0xFF = 0xCB.
    // Each bad case breaks exactly one of these. An unknown first byte such as 'Q' stays
    // Incomplete however many bytes follow.
    const Case cases[] = {
        {"v", WithSum({'v', '1', '.', '0', '6'}), ReplyJudgement::Valid},
        {"W", WithSum({'W', '1', '.', '0', '6', 0x2A}), ReplyJudgement::Valid},
        {"Y", WithSum({'Y', '5', '.', '0', '0', 0x00, 0x83}), ReplyJudgement::Valid},
        {"old module", {'1', '0', '3', 0x94}, ReplyJudgement::Valid},
        {"old module, wrong last byte", {'1', '0', '3', 0x95}, ReplyJudgement::Invalid},
        {"wrong sum", badSum, ReplyJudgement::Invalid},
        {"no point", WithSum({'W', '1', ',', '0', '6', 0x2A}), ReplyJudgement::Invalid},
        {"letter for a digit", WithSum({'v', '1', '.', 'O', '6'}), ReplyJudgement::Invalid},
        {"V, first complement wrong",
         {'V', '1', '.', '0', '6', 0x00, 0x83, 0x12, 0x34, 0xEE, 0xCB}, ReplyJudgement::Invalid},
        {"V, second complement wrong",
         {'V', '1', '.', '0', '6', 0x00, 0x83, 0x12, 0x34, 0xED, 0xCA}, ReplyJudgement::Invalid},
        {"short Y", {'Y', '1', '.', '0'}, ReplyJudgement::Incomplete},
        {"three bytes of the old reply", {'1', '0', '3'}, ReplyJudgement::Incomplete},
        {"no length rule", {'Q', '1', '.', '0', '6', 0, 0, 0, 0, 0, 0, 0}, ReplyJudgement::Incomplete},
        {"empty", {}, ReplyJudgement::Incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes r = c.reply;
        EXPECT_EQ(JudgeModuleReply(r), c.want);
    }
}

TEST(ModuleReply, VReplyPassesOnlyWithBothComplementsAndIsNormalised) {
    Bytes r{'V', '1', '.', '0', '6', 0x00, 0x83, 0x12, 0x34, 0xED, 0xCB};
    ASSERT_EQ(JudgeModuleReply(r), ReplyJudgement::Valid);
    // A valid V reply is rewritten in place: bytes 7 and 8 are zeroed and their complements become
    // 0xFF.
    EXPECT_EQ(r, (Bytes{'V', '1', '.', '0', '6', 0x00, 0x83, 0x00, 0x00, 0xFF, 0xFF}));
}

TEST(ModuleReply, RetryQuestionListsTheErrorsForGroupU) {
    // Row 17 belongs to group U, which appends the received bytes after a blank line. The classic
    // kind asks only the bare question.
    EXPECT_EQ(RetryQuestion(ChipRowByNumber(17), "Errors: 0x2D 0x3F"),
              "Error - try again ?\n\nErrors: 0x2D 0x3F");
    EXPECT_EQ(RetryQuestion(ChipRowByNumber(kClassicKind), "Errors: 0x2D 0x3F"),
              "Error - try again ?");
}

}  // namespace
}  // namespace isp
