// isp-batch's command line for a station: each argument quoted so that the station's own
// splitting (CommandLineToArgvW, as isp.exe does it) gives it back unchanged, and the
// environment block that carries the station's settings.
#include "tools/isp-batch/station_process_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace isp::batch {
namespace {

using win32::Utf8;
using win32::Wide;

struct QuoteCase {
    const char* argument;
    const char* quoted;
};

// R"(...)" keeps the backslashes as they are typed on a command line.
const QuoteCase kQuoteCases[] = {
    {"3", R"("3")"},
    {"", R"("")"},
    {"FULLAUTO", R"("FULLAUTO")"},
    {"two words", R"("two words")"},
    {"tab\there", "\"tab\there\""},
    {R"(say "hi")", R"("say \"hi\"")"},
    {R"(")", R"("\"")"},
    {R"(C:\stations\line 1\)", R"("C:\stations\line 1\\")"},            // before the closing quote
    {R"(a\"b)", R"("a\\\"b")"},                                          // one backslash before a quote
    {R"(a\\"b)", R"("a\\\\\"b")"},                                       // two before a quote
    {R"(\\server\share\file)", R"("\\server\share\file")"},             // none before a quote: as typed
    {R"(end\\)", R"("end\\\\")"},
    {"Z\xC3\xA4hler \xE2\x82\xAC", "\"Z\xC3\xA4hler \xE2\x82\xAC\""},  // UTF-8 passes through
};

TEST(BatchQuoting, EachArgumentIsQuotedByTheRuntimeRules) {
    for (const QuoteCase& c : kQuoteCases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
    }
}

TEST(BatchQuoting, TheStationSplitsTheCommandLineBackIntoTheSameArguments) {
    const std::string program = R"(C:\Program Files\isp line\isp.exe)";
    std::vector<std::string> arguments;
    for (const QuoteCase& c : kQuoteCases) arguments.push_back(c.argument);
    const std::string line = CommandLine(program, arguments);

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(Wide(line).c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < argc; ++i) got.push_back(Utf8(argv[i]));
    LocalFree(argv);
    ASSERT_EQ(got.size(), arguments.size() + 1) << line;
    EXPECT_EQ(got[0], program);
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(got[i + 1], arguments[i]) << "argument " << i << " of " << line;
}

// The entries of an environment block, and whether it ends in the extra NUL.
std::vector<std::wstring> Entries(const std::wstring& block, bool& terminated) {
    std::vector<std::wstring> entries;
    size_t at = 0;
    while (at < block.size() && block[at] != L'\0') {
        const size_t end = block.find(L'\0', at);
        if (end == std::wstring::npos) break;
        entries.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    terminated = at + 1 == block.size() && block[at] == L'\0';
    return entries;
}

TEST(BatchEnvironment, TheStationsSettingReplacesTheSameNameInAnyCaseAndKeepsTheRest) {
    // As GetEnvironmentStringsW gives it: the drive entries first, then the names in any order.
    const wchar_t current[] =
        L"=C:=C:\\line\0Path=C:\\Windows\0isp_ui=window\0ISP_UI_MODE=keep\0Zeta=1\0Alpha=2\0";
    bool terminated = false;
    const auto entries = Entries(EnvironmentBlock(current, {{L"ISP_UI", L"console"}}), terminated);
    EXPECT_TRUE(terminated);
    const std::vector<std::wstring> expected = {L"=C:=C:\\line", L"Alpha=2", L"ISP_UI=console", L"ISP_UI_MODE=keep",
                                                L"Path=C:\\Windows", L"Zeta=1"};
    EXPECT_EQ(entries, expected);
}

TEST(BatchEnvironment, AnEmptyEnvironmentStillGivesAWholeBlock) {
    bool terminated = false;
    EXPECT_EQ(Entries(EnvironmentBlock(nullptr, {{L"ISP_UI", L"console"}}), terminated),
              std::vector<std::wstring>{L"ISP_UI=console"});
    EXPECT_TRUE(terminated);
    const std::wstring none = EnvironmentBlock(nullptr, {});
    EXPECT_EQ(none, std::wstring(2, L'\0'));
}

}  // namespace
}  // namespace isp::batch
