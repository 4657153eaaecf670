// The access constants and the fixed texts as devices in the field know them. The values are written
// out here by hand, apart from the program's tables: a device keeps the entry string it was built
// with, so any change to one of these (a typo, a swapped letter, a type moved to another family's
// value) must be a deliberate act that fails this test first.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "families/access_constants.h"
#include "families/entry_rows.h"
#include "families/type_sets.h"

namespace isp {
namespace {

// Renders each byte as two uppercase hex digits with no separator, so {0x5C, 0xA7} gives "5CA7"
// and an empty Bytes gives an empty string; the golden tables are written the same way, so
// comparisons are plain string equality.
std::string Hex(const Bytes& b) {
    std::string s;
    char h[3];
    for (uint8_t c : b) {
        // The three-char buffer holds exactly two digits plus the terminating null, and a uint8_t
        // never needs more than two digits.
        std::snprintf(h, sizeof h, "%02X", c);
        s += h;
    }
    return s;
}

// Every access entry the program's defaults hold, by name, as hex.
const std::map<std::string, std::string> kGoldenAccess{
    {"entry.1", "52487455565163444D706730544D6B78"},
    {"entry.10", "FFFFFFFF010502"},
    {"entry.102", "63664F402A2A3370567A4A55477A6B6A"},
    {"entry.102.attempts", "014EFFB20145FFD9014EFFEC"},
    {"entry.103", "2558706F7656485171446C50336D752A"},
    {"entry.103.attempts", "014EFFB20145FFD9014EFFEC"},
    {"entry.104", "36FF65FF39FF63FF70FF43FF47FF79FF"},
    {"entry.105", "A4"},
    {"entry.11", "454F53343757676A4B4375253078784B"},
    {"entry.112", "50FF71FF39FF40FF54FF6DFF5AFF32FF"},
    {"entry.116", "23537461727420495350206E6F77210D"},
    {"entry.118.keyadd", "2D"},
    {"entry.118.keystart", "5B"},
    {"entry.12", "2A756C4D4D2D43773358567932376446"},
    {"entry.123", "6238796D376C4A305442392A66617421"},
    {"entry.123.attempts", "014EFFB20145FFD9014EFFEC"},
    {"entry.126", "68FF36FF57FF63FF21FF73FF30FF44FF"},
    {"entry.127", "465962346B534B776B46724B3D6A6C6A"},
    {"entry.127.attempts", "014EFFB20145FFD9014EFFEC"},
    {"entry.129.keyadd", "2D"},
    {"entry.129.keystart", "5B"},
    {"entry.129.prefix", "C7015E000419"},
    {"entry.129.request", "C7015E00033B916A24"},
    {"entry.13", "686735516A5756316D4B615579764250"},
    {"entry.130", "4E34633D4A61382158703372"},
    {"entry.131", "1F8A44C7026EB953DA1770E53C"},
    {"entry.131.start", "9E315DA8"},
    {"entry.132", "59FF32FF6EFF45FF25FF67FF52FF35FF"},
    {"entry.134.keyadd", "2D"},
    {"entry.134.keystart", "5B"},
    {"entry.135", "C70487000952E81B6DA03F9407C52A71"},
    {"entry.137", "69307A48736C7468402A396A33446E466C57"},
    {"entry.14.alt", "555044"},
    {"entry.14.altreply", "4F4B"},
    {"entry.14.command", "757064"},
    {"entry.14.reply", "6F6B"},
    {"entry.140", "C7048C000952E81B6DA03F9407C52B70"},
    {"entry.141", "5B2EC17409D63A8F"},
    {"entry.142", "6C13F84A9527BE01D3587F2CE6904B35"},
    {"entry.143", "75FF4AFF38FF61FF4DFF3DFF34FF74FF"},
    {"entry.144", "1F8A44C7026EB953DA1770E53C"},
    {"entry.144.start", "9E315DA8"},
    {"entry.149", "46FF35FF6FFF56FF2AFF6BFF31FF42FF"},
    {"entry.15.alt", "555044"},
    {"entry.15.altreply", "4F4B"},
    {"entry.15.command", "757064"},
    {"entry.15.reply", "6F6B"},
    {"entry.151.keyadd", "2D"},
    {"entry.151.keystart", "5B"},
    {"entry.154", "1F8A44C7026EB953DA1770E53C"},
    {"entry.154.start", "9E315DA8"},
    {"entry.157", "3178576F6E6D4A6D4871214E"},
    {"entry.158", "4037573563572D4343496453"},
    {"entry.16.alt", "555044"},
    {"entry.16.altreply", "4F4B"},
    {"entry.16.command", "757064"},
    {"entry.16.reply", "6F6B"},
    {"entry.17", "4B544B233837706353414F6F6762686E"},
    {"entry.18", "73306A534F324A6B6630382A4D4D4631"},
    {"entry.19", "73FF6AFF25FF4CFF6EFF5AFF35FF3DFF"},
    {"entry.19.second", "256D3761537A374E5253402A4F747637"},
    {"entry.20.alt", "555044"},
    {"entry.20.altreply", "4F4B"},
    {"entry.20.command", "757064"},
    {"entry.20.reply", "6F6B"},
    {"entry.21", "69FF4FFF6CFF5AFF6BFF32FF7AFF72FF"},
    {"entry.21.attempts", "184EFFB21845FFD9184FFFEC"},
    {"entry.22", "2DFF33FF66FF47FF36FF30FF45FF30FF"},
    {"entry.22.attempts", "184EFFB21845FFD9184FFFEC"},
    {"entry.23", "58FF40FF55FF48FF38FF56FF25FF54FF"},
    {"entry.23.attempts", "184EFFB21845FFD9184FFFEC"},
    {"entry.24", "5CA7"},
    {"entry.25", "2A756C4D4D2D43773358567932376446"},
    {"entry.254", "70FF41FF77FF42FF70FF2DFF33FF47FF"},
    {"entry.255", "71FF2AFF6FFF52FF47FF72FF42FF35FF"},
    {"entry.26", "716E47793766563D626F6E434D747825"},
    {"entry.262", "A1A2A3A4"},
    {"entry.27", "616E55724F53454036324063686E3478"},
    {"entry.28", "616E55724F53454036324063686E3478"},
    {"entry.29", "64653D4A67314B7A61354B7878475766"},
    {"entry.3", "48564A574442217432685764513D5A55"},
    {"entry.30", "64653D4A67314B7A61354B7878475766"},
    {"entry.30199", "67FF54FF33FF77FF40FF52FF79FF36FF"},
    {"entry.31", "41533D6549697162316A526F44706279"},
    {"entry.32", "31412D6F3D6368594B524875616D6225"},
    {"entry.33", "616E55724F53454036324063686E3478"},
    {"entry.34", "616E55724F53454036324063686E3478"},
    {"entry.35", "577031452A6C7772446D3335624D3270"},
    {"entry.35.attempts", "014EFFB20145FFD9014EFFEC"},
    {"entry.36", "616E55724F53454036324063686E3478"},
    {"entry.37", "64653D4A67314B7A61354B7878475766"},
    {"entry.40", "616E55724F53454036324063686E3478"},
    {"entry.41", "616E55724F53454036324063686E3478"},
    {"entry.42", "64653D4A67314B7A61354B7878475766"},
    {"entry.43", "C702710006E34A0D9C5821B67F"},
    {"entry.46", "7379485A797466715940364B31516A612377"},
    {"entry.47", "766D6151744B6E5025565347564272"},
    {"entry.48", "766D6151744B6E5025565347564272"},
    {"entry.49", "6AFF6CFF6EFF2DFF36FF78FF37FF44FF"},
    {"entry.49.attempts", "184EFFB21845FFD9184FFFEC"},
    {"entry.5", "6D313451686F78684C50413D62510D0A"},
    {"entry.50", "C7034000098B16D25E33A107CC6419F0"},
    {"entry.52", "6CFF6BFF4BFF6BFF73FF78FF7AFF52FF"},
    {"entry.52.attempts", "184EFFB21845FFD9184FFFEC"},
    {"entry.53.keyadd", "2D"},
    {"entry.53.keystart", "5B"},
    {"entry.54.keyadd", "2D"},
    {"entry.54.keystart", "5B"},
    {"entry.55.keyadd", "2D"},
    {"entry.55.keystart", "5B"},
    {"entry.56", "35FF79FF34FF53FF58FF76FF45FF39FF"},
    {"entry.57", "77FF21FF49FF4DFF6CFF76FF64FF70FF"},
    {"entry.58", "70647A5061454D4D315A413756304668"},
    {"entry.59.alt", "555044"},
    {"entry.59.altreply", "4F4B"},
    {"entry.59.command", "757064"},
    {"entry.59.reply", "6F6B"},
    {"entry.6", "21FF39FF37FF54FF50FF4EFF62FF70FF"},
    {"entry.60.alt", "555044"},
    {"entry.60.altreply", "4F4B"},
    {"entry.60.command", "757064"},
    {"entry.60.reply", "6F6B"},
    {"entry.61", "616E55724F53454036324063686E3478"},
    {"entry.62", "C7034100098B16D25E33A107CC641AEF"},
    {"entry.63", "735A7250667661774E5233674B6F7475"},
    {"entry.64", "2D4C765752403321406677476D6E4859"},
    {"entry.65", "316D553345705263685174414C255541"},
    {"entry.65.attempts", "064EFFB20645FFD9064EFFEC"},
    {"entry.66", "53FF75FF49FF62FF39FF4FFF5AFF69FF"},
    {"entry.68.keyadd", "2D"},
    {"entry.68.keystart", "5B"},
    {"entry.69.keyadd", "2D"},
    {"entry.69.keystart", "5B"},
    {"entry.7.fixed", "3E815BC62794"},
    {"entry.7.reply", "5AC369F08E1DB247E5"},
    {"entry.7.request", "A53C960F71E24DB81A"},
    {"entry.70.keyadd", "2D"},
    {"entry.70.keystart", "5B"},
    {"entry.71.keyadd", "2D"},
    {"entry.71.keystart", "5B"},
    {"entry.72.keyadd", "2D"},
    {"entry.72.keystart", "5B"},
    {"entry.73.keyadd", "2D"},
    {"entry.73.keystart", "5B"},
    {"entry.74.keyadd", "2D"},
    {"entry.74.keystart", "5B"},
    {"entry.75.keyadd", "2D"},
    {"entry.75.keystart", "5B"},
    {"entry.8", "48564A574442217432685764513D5A55"},
    {"entry.83.keyadd", "2D"},
    {"entry.83.keystart", "5B"},
    {"entry.84.keyadd", "2D"},
    {"entry.84.keystart", "5B"},
    {"entry.85.keyadd", "2D"},
    {"entry.85.keystart", "5B"},
    {"entry.86", "5CA7"},
    {"entry.87", "7524526B372D4571"},
    {"entry.9", "45FF46FF55FF56FF40FF32FF66FF73FF"},
    {"entry.90", "4BFF7AFF51FF34FF72FF57FF38FF65FF"},
    {"entry.92", "6DFF6AFF6EFF35FF33FF6CFF2AFF61FF"},
    {"entry.92.attempts", "184EFFB21845FFD9184FFFEC"},
    {"entry.93", "62FF33FF4CFF78FF2DFF56FF6EFF37FF"},
    {"entry.94.request", "C7015E00023B916A"},
    {"entry.95.keyadd", "2D"},
    {"entry.95.keystart", "5B"},
    {"entry.95.prefix", "C7015E000419"},
    {"entry.95.request", "C7015E00033B916A24"},
    {"entry.96", "57316D21476434404C7A3063"},
    {"entry.98", "74395125426E322D48763679"},
    {"entry.99", "724237256B4532217351"},
};

// Checks both directions: each golden name must be present with the same hex value, and each
// default name must be in the golden table, so a changed value, a dropped entry and an added entry
// all fail.
TEST(GoldenAccess, EveryDefaultKeepsItsValue) {
    Settings s;
    AddAccessDefaults(s);
    for (const auto& [name, hex] : kGoldenAccess) {
        auto it = s.access.find(name);
        // A missing name records a failure and skips to the next one instead of dereferencing
        // end(), so one run reports every mismatch.
        if (it == s.access.end()) {
            ADD_FAILURE() << name << " is missing from the defaults";
            continue;
        }
        EXPECT_EQ(Hex(it->second), hex) << name;
    }
    // Reverse pass over the defaults; the message prints the new entry's hex so it can be copied
    // into the table once the change is meant.
    for (const auto& [name, value] : s.access)
        EXPECT_TRUE(kGoldenAccess.count(name)) << name << " = " << Hex(value) << " is new: add it here";
}

// A few values spelt as text, so that the table above is checked against a second reading.
TEST(GoldenAccess, ReadableSpotChecks) {
    Settings s;
    AddAccessDefaults(s);
    // Copies the bytes into a std::string one for one, so control characters such as the trailing
    // "\r" or "\r\n" take part in the comparison.
    auto text = [&](const std::string& name) {
        const Bytes& b = AccessBytes(s, name);
        return std::string(b.begin(), b.end());
    };
    // These six card types share the same four strings; both the lowercase command and reply and
    // their uppercase alternates are checked for each type.
    for (uint16_t card : std::initializer_list<uint16_t>{14, 15, 16, 20, 59, 60}) {
        EXPECT_EQ(text(access::CardCommand(card)), "upd") << card;
        EXPECT_EQ(text(access::CardAltCommand(card)), "UPD") << card;
        EXPECT_EQ(text(access::CardReply(card)), "ok") << card;
        EXPECT_EQ(text(access::CardAltReply(card)), "OK") << card;
    }
    // The braced uint16_t selects the access::Entry overload that takes a type code; the carriage
    // return and line feed at the end are part of the stored value.
    EXPECT_EQ(text(access::Entry(uint16_t{116})), "#Start ISP now!\r");
    EXPECT_EQ(text(access::Entry(uint16_t{5})), "m14QhoxhLPA=bQ\r\n");
}

// Lists members in forEach order, each followed by a space, so a set of 49 and 92 gives "49 92 ";
// that is why every golden types string below ends with a space.
std::string Members(const TypeSet& t) {
    std::string s;
    t.forEach([&](DeviceTypeCode c) { s += std::to_string(c) + " "; });
    return s;
}

// Rows are compared by position, so the order of SpeedRows is fixed by this test as well as each
// row's contents.
TEST(GoldenTexts, SpeedChangeRows) {
    struct Row {
        std::string types;
        std::string line;
        std::string command;
        uint32_t baud;
    };
    // Each golden row gives the types as Members prints them, the status line, the command bytes
    // as hex and the baud rate; the last row's only member is 30199.
    const std::vector<Row> golden{
        {"21 ", "Setting up RS 6400 bps", "3A004E", 6400},
        {"49 92 ", "Setting up RS 19200 bps", "3A001A", 19200},
        {"52 ", "Setting up RS 38400 bps", "3A000D", 38400},
        {"90 99 112 143 149 ", "Setting up RS 115200 bps", "3A0B08", 115200},
        {"30199 ", "Setting up RS 19200 bps", "3A0134", 19200},  // code 199 driven directly
    };
    auto rows = SpeedRows();
    // ASSERT rather than EXPECT so that a length mismatch stops the test before the loop indexes
    // past the shorter vector.
    ASSERT_EQ(rows.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        // Each failure inside the loop is tagged with that row's status line, which tells the rows
        // apart.
        SCOPED_TRACE(golden[i].line);
        EXPECT_EQ(Members(rows[i].types), golden[i].types);
        EXPECT_EQ(rows[i].line, golden[i].line);
        // The command is copied into Bytes and compared as hex, so non-printing bytes in it show
        // up readable in a failure message.
        EXPECT_EQ(Hex(Bytes(rows[i].command.begin(), rows[i].command.end())), golden[i].command);
        EXPECT_EQ(rows[i].baud, golden[i].baud);
    }
}

// Each row pairs its types with a 16-bit word and a baud rate, compared by position; the words are
// compared as numbers, exactly as written.
TEST(GoldenTexts, SpeedWordRows) {
    struct Row {
        std::string types;
        uint16_t word;
        uint32_t baud;
    };
    const std::vector<Row> golden{
        {"1 58 ", 0xFFF6, 38400},
        {"2 11 45 ", 0xFFF3, 57600},
        {"7 ", 0xFFD9, 9600},
        {"12 25 27 28 29 30 33 34 36 37 40 41 42 61 ", 0xDD0F, 57600},
        {"118 126 134 135 140 151 ", 0x080B, 115200},
    };
    auto rows = SpeedWordRows();
    // Stops on a size mismatch so rows[i] below stays in range.
    ASSERT_EQ(rows.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        EXPECT_EQ(Members(rows[i].types), golden[i].types) << i;
        EXPECT_EQ(rows[i].word, golden[i].word) << i;
        EXPECT_EQ(rows[i].baud, golden[i].baud) << i;
    }
}

// Fixes the service hint texts with their types, the two keypad start texts with their types, and
// three fixed byte sequences, all compared exactly.
TEST(GoldenTexts, HintsAndStartTexts) {
    const std::vector<std::pair<std::string, std::string>> hints{
        {"2 45 ", "Enter service mode and run service functions  11, 12, 13, 15  in this order"},
        {"4 44 110 ", "Enter service mode and run service function 244"},
        {"51 ", "Power off and next power on the device"},
        {"53 54 55 95 129 ", "Enter service mode and run service function 09"},
    };
    auto rows = ServiceHints();
    // The hint rows are compared in order, so reordering ServiceHints fails here just as changing
    // a text does.
    ASSERT_EQ(rows.size(), hints.size());
    for (size_t i = 0; i < hints.size(); ++i) {
        EXPECT_EQ(Members(rows[i].types), hints[i].first);
        EXPECT_EQ(rows[i].text, hints[i].second);
    }
    // Exactly two start texts; the assert guards the [0] and [1] lookups that follow.
    ASSERT_EQ(kKeypadStartTexts.size(), 2u);
    EXPECT_EQ(kKeypadStartTexts[0].type, 67);
    EXPECT_EQ(kKeypadStartTexts[0].text, "Start ISP mode");
    EXPECT_EQ(kKeypadStartTexts[1].type, 89);
    EXPECT_EQ(kKeypadStartTexts[1].text, "Start-ISP-mode");
    // Each fixed sequence is copied into Bytes and rendered with Hex, so it is compared byte for
    // byte against the hex text.
    EXPECT_EQ(Hex(Bytes(kPreambleTail.begin(), kPreambleTail.end())), "00123456789A");
    EXPECT_EQ(Hex(Bytes(kAaStart.begin(), kAaStart.end())), "FFFF00AA55");
    EXPECT_EQ(Hex(Bytes(kAlternatingProbe.begin(), kAlternatingProbe.end())), "FFFFFFFF101112");
}

}  // namespace
}  // namespace isp
