// The real update session in the main window, in virtual time: the shell with the program's own
// services and resources, the window's front end, the device simulator on COM1 and the command
// line "1 FULLAUTO". Screenshots of the window after the session (and one while it writes) go to
// the screenshot directory.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/console_ui.h"
#include "platform/posix/console_posix.h"
#include "app/program_resources.h"
#include "app/program_services.h"
#include "app/qt/isp_main.h"
#include "app/qt/qt_ui.h"
#include "app/qt/tam_image.h"
#include "app/qt/tam_status.h"
#include "gui_fixture.h"
#include "link/link.h"
#include "tests/session/session_world.h"

namespace isp {
namespace {

// The console front end needs descriptor watching only to read stdin, which an unattended run
// never does; everything else runs on the virtual loop.
class VirtualFdLoop : public IFdLoop {
public:
    explicit VirtualFdLoop(sim::VirtualLoop& loop) : loop_(loop) {}
    uint32_t nowMs() override { return loop_.nowMs(); }
    void pump(uint32_t maxMs) override { loop_.pump(maxMs); }
    void sleepMs(uint32_t ms) override { loop_.sleepMs(ms); }
    int addTimer(uint32_t periodMs, std::function<void()> fn) override { return loop_.addTimer(periodMs, std::move(fn)); }
    void removeTimer(int id) override { loop_.removeTimer(id); }
    void post(std::function<void()> fn) override { loop_.post(std::move(fn)); }
    void watchFd(int, std::function<void()>) override { ADD_FAILURE() << "an unattended run reads input"; }
    void unwatchFd(int) override {}

private:
    sim::VirtualLoop& loop_;
};

// A program file with one package and a simulated device on COM1; one program start-up with the
// given command line runs through the shell on the given front end.
struct World {
    World(const test::FilePackage& file, const std::function<devsim::DeviceProfile(const Settings&)>& device) {
        AddAccessDefaults(settings);
        programPath = test::WriteProgramFile({file}, nullptr);
        dev = std::make_unique<devsim::SimDevice>(loop, ports, "COM1", device(settings));
    }
    ~World() { std::filesystem::remove(programPath); }

    // The program's start-up order: context, link, shell, panel, then the command line. wire
    // runs before the start-up, after when it is over (the context still exists).
    uint32_t run(ShellUi& ui, const std::function<void(Shell&)>& wire = {},
                 const std::function<void()>& after = {}) {
        Platform platform{loop, ports, hid, random, ui, resources, programPath};
        Context ctx(platform, settings);
        ctx.session.args = {"1", "FULLAUTO"};
        ui.attach(ctx);
        LinkAttach(ctx);
        Shell shell(ctx, ui, ProgramServices());
        if (wire) wire(shell);
        ui.prepare();
        shell.Startup();
        EXPECT_TRUE(ctx.session.endApplication) << "FULLAUTO ends the program after the session";
        if (after) after();
        return ctx.session.exitCode;
    }

    sim::VirtualLoop loop;
    sim::SimSerialSystem ports{loop};
    sim::SimHidBus hid{loop};
    test::FixedRandom random;
    ProgramResources resources;
    Settings settings;
    std::string programPath;
    std::unique_ptr<devsim::SimDevice> dev;
};

// Closes any box or dialog a session opens (an unattended run must not open one) and notes it.
class ModalGuard {
public:
    ModalGuard() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                opened.push_back(w->windowTitle().toStdString());
                w->close();
            }
        });
        timer_.start(100);
    }
    std::vector<std::string> opened;

private:
    QTimer timer_;
};

std::vector<std::string> PanelLines(const StatusPanel& p) {
    std::vector<std::string> lines;
    for (int i = 0; i < p.count(); ++i) lines.push_back(testing::Collapse(p.line(i)));
    return lines;
}

// The last line of the panel that holds text has pixels of the colour (its result or its text).
::testing::AssertionResult DrawnIn(TAMStatus& s, const StatusPanel& p, const std::string& text, Rgb colour) {
    int line = -1;
    for (int i = 0; i < p.count(); ++i)
        if (p.line(i).find(text) != std::string::npos) line = i;
    if (line < 0) return ::testing::AssertionFailure() << "no line \"" << text << "\"";
    const QImage& img = s.image();
    const QRgb want = qRgb(colour.r, colour.g, colour.b) & 0xFFFFFF;
    for (int y = line * s.lineHeight(); y < (line + 1) * s.lineHeight(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not drawn in " << int(colour.r) << ","
                                         << int(colour.g) << "," << int(colour.b);
}

bool HasPixel(const QImage& img, const QColor& colour) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF)) return true;
    return false;
}

devsim::DeviceProfile ErasedKeypad(const Settings& s) { return test::Family1Device(s); }

// A keypad whose identification names another type than the package.
devsim::DeviceProfile DeviceOfAnotherType(const Settings& s) {
    devsim::DeviceProfile p = test::Family1Device(s);
    p.identBlock = devsim::makeIdentBlock(19, "2.00");
    return p;
}


struct SessionCase {
    const char* screenshot;
    test::FilePackage file;
    devsim::DeviceProfile (*device)(const Settings&);
    uint32_t result;
    std::vector<std::pair<std::string, uint8_t>> drawn;  // line text, attribute it is drawn in
};

TEST(SessionInWindow, ResultsAreShownInTheirColoursAndMatchTheConsole) {
    const SessionCase cases[] = {
        {"main_after_update", {}, ErasedKeypad, 6,
         {{"Starting ISP mode", kAttrResult}, {"program successfully updated", kAttrSuccess}}},
        {"main_after_refusal", {}, DeviceOfAnotherType, 4,
         {{"Hardware", kAttrResult}, {"Firmware for", kAttrResult}, {"Versions conflict !!!", kAttrError}}},
        {"main_after_downgrade_refusal", {.type = 19, .version = "6.14"}, test::PanelWithRegion, 4,
         {{"can not be downgraded below version 6.15", kAttrError}}},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.screenshot);
        std::vector<std::string> windowLines;
        {
            World world(c.file, c.device);
            QtUi ui(world.resources);
            ModalGuard guard;
            TispFORM& w = ui.form();
            bool midShot = false;
            int timer = 0;
            // While the blocks are written, the window shows the bar on the current line.
            auto whileWriting = [&] {
                const int bar = ui.status().barPercentage();
                if (midShot || bar < 40 || bar > 90 || ui.status().currentTrimmed().rfind("Programming", 0) != 0)
                    return;
                midShot = true;
                EXPECT_FALSE(w.central->isEnabled()) << "the window is locked during the session";
                EXPECT_EQ(w.Istop->pictureName(), "II_stop") << "Stop is locked while writing";
                TAMStatus& s = *w.Info1;
                const int line = ui.status().count() - 1;
                const Rgb bg = s.colours().background, sh = s.colours().shade;
                const QRgb shaded = qRgb(bg.r & sh.r, bg.g & sh.g, bg.b & sh.b) & 0xFFFFFF;
                EXPECT_EQ(s.image().pixel(s.width() - 2, line * s.lineHeight() + s.lineHeight() / 2) & 0xFFFFFF,
                          shaded);
                EXPECT_TRUE(w.windowTitle().startsWith("ISP - ")) << w.windowTitle().toStdString();
                EXPECT_TRUE(w.windowTitle().contains('%')) << w.windowTitle().toStdString();
                EXPECT_TRUE(HasPixel(w.Lver->grab().toImage(), w.palette().color(QPalette::Active, QPalette::WindowText)))
                    << "the caption is drawn in the text colour while the window is locked";
                testing::Screenshot(w, "main_while_writing");
            };
            auto atTheEnd = [&] {
                world.loop.removeTimer(timer);
                const StatusPanel& p = ui.status();
                for (const auto& [text, attr] : c.drawn)
                    EXPECT_TRUE(DrawnIn(*w.Info1, p, text, AttrColour(w.Info1->colours(), attr)));
                EXPECT_EQ(w.statusPanel[1]->text(), " COM1");
                EXPECT_EQ(w.statusPanel[0]->text(), BuildLine());
                EXPECT_TRUE(w.Lver->text().contains(QString::fromStdString(c.file.version)))
                    << w.Lver->text().toStdString();
                // The Program command is offered again at the end.
                EXPECT_EQ(w.Iprogram->pictureName(), "IA_prog");
                EXPECT_TRUE(w.central->isEnabled());
                QApplication::processEvents();
                testing::Screenshot(w, c.screenshot);
                windowLines = PanelLines(p);
            };
            const uint32_t code = world.run(
                ui,
                [&](Shell& shell) {
                    ui.connectShell(shell);
                    if (c.result == 6) timer = world.loop.addTimer(50, whileWriting);
                },
                atTheEnd);
            EXPECT_EQ(code & 0xFFu, c.result);
            EXPECT_TRUE(guard.opened.empty()) << guard.opened.front();
            if (c.result == 6) {
                EXPECT_TRUE(midShot) << "no progress bar seen while writing";
            }
        }

        // The console front end runs the same session into the same stage lines; the window's
        // panel holds the last of them.
        World world(c.file, c.device);
        VirtualFdLoop fdLoop(world.loop);
        const int devnull = ::open("/dev/null", O_WRONLY);
        std::vector<std::string> consoleLines;
        {
            FdConsole io(fdLoop, -1, devnull);
            ConsoleUi console(fdLoop, io);
            EXPECT_EQ(world.run(console) & 0xFFu, c.result);
            consoleLines = PanelLines(console.status());
        }
        ::close(devnull);
        ASSERT_GE(consoleLines.size(), windowLines.size());
        const std::vector<std::string> tail(consoleLines.end() - static_cast<long>(windowLines.size()),
                                            consoleLines.end());
        EXPECT_EQ(tail, windowLines);
    }
}

// The operator ticks "Manual program select", presses Program and cancels the port choice: the
// engine unticks manual select, and the window's box shows it unticked.
TEST(SessionInWindow, CancelledPortChoiceUnticksTheManualSelectBox) {
    World world({}, ErasedKeypad);
    // Two programs: the window offers the manual program choice.
    std::filesystem::remove(world.programPath);
    world.programPath = test::WriteProgramFile({{}, {.type = 19, .version = "6.20"}}, nullptr);
    QtUi ui(world.resources);
    TispFORM& w = ui.form();
    Platform platform{world.loop, world.ports, world.hid, world.random, ui, world.resources, world.programPath};
    Context ctx(platform, world.settings);
    ui.attach(ctx);
    LinkAttach(ctx);
    Shell shell(ctx, ui, ProgramServices());
    ui.connectShell(shell);
    ui.prepare();
    shell.Startup();

    ASSERT_TRUE(w.CBman->isVisible());
    w.CBman->click();
    ASSERT_TRUE(ctx.window.manualSelect);
    // The port dialog opens modally; it is cancelled as soon as it shows.
    std::string dialog;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (QWidget* d = QApplication::activeModalWidget()) {
            dialog = d->windowTitle().toStdString();
            d->close();
        }
    });
    cancel.start(20);
    shell.Run(Command::Program);
    cancel.stop();
    EXPECT_EQ(dialog, "Choose port");
    EXPECT_FALSE(ctx.window.manualSelect);
    EXPECT_FALSE(w.CBman->isChecked()) << "the window shows the option the engine uses";
    QApplication::processEvents();
    testing::Screenshot(w, "main_after_cancelled_port_choice");
}

}  // namespace
}  // namespace isp
