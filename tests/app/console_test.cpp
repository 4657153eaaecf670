// The console front end over real pipes and the poll() loop.
#include "app/console/console_ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/shell/display_text.h"
#include "app_fixture.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/poll_loop.h"

namespace isp {
namespace {

// Each case is run twice: the first pass must give the expected text, and a second pass over that
// result must leave it unchanged. So the "\x.." escapes it produces are never escaped again, and
// UTF-8 it produced from Latin-1 stays as it is.
TEST(DisplayText, EscapesControlsAndReadsLatin1) {
    struct Case {
        std::string in;
        // Second argument of DisplayText. The cases show that when it is true a CR LF pair becomes
        // a single LF, while a lone CR is still escaped.
        bool newlines;
        std::string out;
    } cases[] = {
        {"plain", false, "plain"},
        {"a\x1b[2Jb", false, "a\\x1B[2Jb"},
        {"back\bspace\rcr", false, "back\\x08space\\x0Dcr"},
        {"line\r\nnext", true, "line\nnext"},
        {"line\r\nnext", false, "line\\x0D\\x0Anext"},
        {"lone\rcr", true, "lone\\x0Dcr"},
        {"caf\xE9", false, "caf\xC3\xA9"},                  // Latin-1
        {"caf\xC3\xA9", false, "caf\xC3\xA9"},              // already UTF-8
        {"\x85\x7F", false, "\\x85\\x7F"},                  // C1 and DEL
        {"\xC2\x9B" "2J", false, "\xC3\x82\\x9B" "2J"},    // UTF-8 form of a C1 control
        {"\xE2\x82", false, "\xC3\xA2\\x82"},               // cut sequence
        {"gpj.\xE2\x80\xAE" "exe", false, "gpj.\\xE2\\x80\\xAE" "exe"},  // right-to-left override
        {"a\xE2\x81\xA6" "b\xE2\x80\x8B", false, "a\\xE2\\x81\\xA6" "b\\xE2\\x80\\x8B"},  // isolate, zero width
        {"\xEF\xBB\xBFx\xE2\x80\xA8y", false, "\\xEF\\xBB\\xBFx\\xE2\\x80\\xA8y"},  // BOM, line separator
        {"soft\xADhy\xC2\xAD", false, "soft\\xADhy\\xC2\\xAD"},  // soft hyphen, Latin-1 and UTF-8
        {"\xF3\xA0\x80\x81", false, "\\xF3\\xA0\\x80\\x81"},  // language tag
        {"\xE2\x80\x94 \xD7\x90", false, "\xE2\x80\x94 \xD7\x90"},  // dash and Hebrew letter stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayText(c.in, c.newlines), c.out) << c.in;
        EXPECT_EQ(DisplayText(c.out, c.newlines), c.out) << "a second pass changes " << c.out;
    }
}

// The expectations show the low byte as RESULT and the high byte as REGION, written as one
// character escaped like DisplayText, or '-' when it is zero. EXITCODE is the whole value in
// decimal, for example 0x3F05 = 16133 gives RESULT=5 REGION=?.
TEST(Console, ResultLine) {
    // 22278 is 0x5706: low byte 6, high byte 0x57.
    EXPECT_EQ(ResultLine(22278), "RESULT=6 REGION=W EXITCODE=22278");
    EXPECT_EQ(ResultLine(1), "RESULT=1 REGION=- EXITCODE=1");
    EXPECT_EQ(ResultLine(0x3F05), "RESULT=5 REGION=? EXITCODE=16133");
    EXPECT_EQ(ResultLine(0x1B04), "RESULT=4 REGION=\\x1B EXITCODE=6916");
}

// The console with its stdin and stdout on pipes.
struct ConsoleFixture : ::testing::Test {
    // Both the console and the UI are built over this loop. The tests drive it with pump(), or let
    // ask() and the dialogs run it while they wait.
    PollLoop loop;
    // Read end first, write end second; -1 marks an end that is already closed, and TearDown skips
    // it.
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    std::unique_ptr<FdConsole> io;
    std::unique_ptr<ConsoleUi> ui;
    testing::AppFixture app;  // a context for quiet(); its platform is not used here

    // The input pipe stays blocking. The output pipe is non-blocking on both ends, so output() can
    // drain it without hanging when nothing was written.
    void SetUp() override {
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
        // The console reads what type() writes into in[1] and writes to out[1], which output()
        // reads.
        io = std::make_unique<FdConsole>(loop, in[0], out[1]);
        ui = std::make_unique<ConsoleUi>(loop, *io);
    }
    // The UI was built over *io, so it is destroyed first, and both before their descriptors are
    // closed.
    void TearDown() override {
        ui.reset();
        io.reset();
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
    }
    void type(const std::string& s) { ASSERT_EQ(::write(in[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Closing the only write end lets the console's reads reach end of file. It is set to -1 so
    // TearDown does not close it a second time.
    void endInput() {
        ::close(in[1]);
        in[1] = -1;
    }
    // Reads until read() fails with EAGAIN on the empty non-blocking pipe. Each call returns only
    // what was written since the previous call.
    std::string output() {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

// The expectations show the CR LF break becoming one space, even where a space already follows it.
// Setting the empty caption and then the same text again prints nothing new.
TEST_F(ConsoleFixture, FirmwareCaptionIsOneLineAndPrintedOncePerChange) {
    // The loader clears the caption before every load and sets the same two-line text again.
    for (int i = 0; i < 3; ++i) {
        ui->setFirmwareCaption("");
        ui->setFirmwareCaption("Control panel P-2\r\n v1.00 2024-01-15");
    }
    ui->setFirmwareCaption("PRIMALUX\r\nv2.00");
    EXPECT_EQ(output(),
              "Firmware: Control panel P-2 v1.00 2024-01-15\n"
              "Firmware: PRIMALUX v2.00\n");
}

// Status text is right-aligned to 80 columns: "Reading signature" is 17 characters, plus 61 spaces
// and "ok" makes 80. "Writing" is 7, plus 69 spaces and "100%" also makes 80.
TEST_F(ConsoleFixture, LinesArePrintedWhenCompleteWithSparsePercentages) {
    StatusPanel& p = ui->status();
    p.add("Reading signature");
    EXPECT_EQ(output(), "");  // not complete yet
    p.status("ok", 0, kAttrSuccess);
    p.add("Writing");
    // Twenty-one progress calls, but only the steps of 25 percent are printed.
    for (int i = 0; i <= 100; i += 5) p.progress(i, 100, 0);
    // An escape sequence inside a line is printed escaped, the same way DisplayText escapes it.
    p.add("Device \x1b]0;evil\x07 found");
    // Prints the open "Writing" line once more, with its last percentage as the status.
    ui->finish();
    ui->printResult(6);
    const std::string o = output();
    EXPECT_EQ(o,
              "Reading signature" + std::string(61, ' ') + "ok\n"
              "Writing 0%\nWriting 25%\nWriting 50%\nWriting 75%\nWriting 100%\n"
              "Writing" + std::string(69, ' ') + "100%\n"
              "Device \\x1B]0;evil\\x07 found\n"
              "RESULT=6 REGION=- EXITCODE=6\n");
}

// ask() blocks this thread while running the loop. The typist writes only after 50 ms, so the
// timer must tick before any answer exists. "maybe" is not an answer and is read past; "y" gives
// Yes.
TEST_F(ConsoleFixture, QuestionsReadTheTerminalWhileTheLoopRuns) {
    int ticks = 0;
    loop.addTimer(10, [&] { ++ticks; });
    std::thread typist([this] {
        ::usleep(50000);
        type("maybe\n");
        type("y\n");
    });
    // Returns only after a line it accepts, here the second one.
    const Reply r = ui->ask(AskKind::ConfirmAll, "Overwrite?");
    typist.join();
    EXPECT_EQ(r, Reply::Yes);
    EXPECT_GT(ticks, 0);  // timers ran while waiting for the answer
    EXPECT_NE(output().find("Overwrite? [y]es / [n]o / [a]ll: "), std::string::npos);

    // Typed before ask() runs, so the answer is already waiting in the pipe.
    type("a\n");
    EXPECT_EQ(ui->ask(AskKind::ConfirmAll, "Again?"), Reply::YesToAll);
    type("a\nn\n");  // "all" is no answer to a plain Yes/No question
    EXPECT_EQ(ui->ask(AskKind::Confirm, "Sure?"), Reply::No);
}

// Items are listed sorted by their text and numbered in that order, but the value returned is the
// item's number field. A number out of range is read past and a "c" line cancels.
TEST_F(ConsoleFixture, DialogsAsNumberedLists) {
    ListChoice c;
    c.caption = "Choose program";
    c.text = "File contains several programs.";
    // The items are out of order on purpose, so the sorted display differs from their order here.
    c.items = {{"b second", 20}, {"a first", 10}, {"c third", 30}};
    type("9\n2\n");  // 9 is out of range, 2 is "b second" in text order
    EXPECT_EQ(ui->chooseFromList(c), std::optional<uint16_t>(20));
    const std::string o = output();
    EXPECT_NE(o.find("  1) a first\n  2) b second\n  3) c third\n"), std::string::npos) << o;
    type("c\n");
    EXPECT_EQ(ui->chooseFromList(c), std::nullopt);

    std::vector<ExpanderItem> items = {{"exp 1", 1, true, false}, {"exp 2", 2, false, false},
                                       {"exp 3", 3, true, true}};
    // "all", then "3", then an empty line that ends the dialog with true.
    type("all\n3\n\n");
    EXPECT_TRUE(ui->chooseExpanders("Expanders", items));
    EXPECT_TRUE(items[0].checked);
    EXPECT_FALSE(items[1].checked);  // fixed items keep their state
    EXPECT_FALSE(items[2].checked);

    // The index stored in m.checked is a position in buttonCaptions, so 2 is "COM&2".
    PortDialogModel m;
    m.buttonCaptions = {"&none", "COM&1", "COM&2"};
    m.buttonEnabled = {true, false, true};
    m.rs485 = {"Us&e RS-485", true, false};
    type("\n1\n2\nrs485\n\n");  // Ok needs a port; COM1 is not available
    EXPECT_TRUE(ui->showPortDialog(m));
    EXPECT_EQ(m.checked, 2);
    EXPECT_TRUE(m.rs485.checked);

    // A typed line replaces the default; an empty line keeps the default "12".
    type("keep\n");
    EXPECT_EQ(ui->inputBox("Serial number", "SN", "12"), std::optional<std::string>("keep"));
    type("\n");
    EXPECT_EQ(ui->inputBox("Serial number", "SN", "12"), std::optional<std::string>("12"));
}

// When unattended, every question returns at once without reading. Once attended with the input
// closed, the line left in the pipe is read first, then end of file gives No, nullopt or false.
TEST_F(ConsoleFixture, EndOfInputAndUnattendedRunsNeverBlock) {
    ListChoice address;
    address.cardAddress = true;
    address.items = {{"auto", 255}, {"0", 0}, {"1", 1}};
    address.preselect = 2;
    PortDialogModel m;
    m.buttonCaptions = {"&none", "COM&3"};
    m.buttonEnabled = {true, true};
    m.checked = 1;

    // Unattended: nothing is read even though input is waiting.
    ui->attach(app.ctx);
    app.ctx.session.unattended = true;
    type("y\n");
    EXPECT_EQ(ui->ask(AskKind::Confirm, "Continue?"), Reply::No);
    // preselect 2 is the third item, whose value is 1.
    EXPECT_EQ(ui->chooseFromList(address), std::optional<uint16_t>(1));
    EXPECT_TRUE(ui->showPortDialog(m));
    EXPECT_EQ(ui->inputBox("t", "p", "x"), std::nullopt);
    // The USB list is shown, not offered for a choice.
    ui->setHidList({"V/I = 24d5 0001 Panel"}, true);
    const std::string shown = output();
    EXPECT_NE(shown.find("USB devices:\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("type a number"), std::string::npos) << shown;

    // Attended, input closed: Cancel / No.
    app.ctx.session.unattended = false;
    endInput();
    EXPECT_EQ(ui->ask(AskKind::Confirm, "Continue?"), Reply::Yes);  // the "y" typed before
    EXPECT_EQ(ui->ask(AskKind::Confirm, "Continue?"), Reply::No);
    EXPECT_EQ(ui->chooseFromList(address), std::nullopt);
    EXPECT_FALSE(ui->showPortDialog(m));
}

// Outside any prompt, input read by the loop after startInput() is handled line by line. "2" picks
// the second USB entry (index 1) and calls onHidChosen. "s" calls onStopLine while a session runs.
// "p" is queued for takeCommand().
TEST_F(ConsoleFixture, CommandsAndStopOutsidePrompts) {
    ui->attach(app.ctx);
    int stops = 0, chosen = 0;
    ui->onStopLine = [&] { ++stops; };
    ui->onHidChosen = [&] { ++chosen; };
    ui->startInput();
    ui->setHidList({"V/I = 24d5 0001 Panel", "V/I = 24d5 0001 Panel"}, true);
    app.ctx.session.sessionRunning = true;
    type("2\ns\np\n");
    // Pumps at most five times 100 ms, stopping as soon as the stop line has been handled.
    for (int i = 0; i < 5 && stops == 0; ++i) loop.pump(100);
    EXPECT_EQ(ui->hidListSelection(), 1);
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(ui->takeCommand(), std::optional<std::string>("p"));
    // A queued command is handed out once.
    EXPECT_EQ(ui->takeCommand(), std::nullopt);
}

}  // namespace
}  // namespace isp
