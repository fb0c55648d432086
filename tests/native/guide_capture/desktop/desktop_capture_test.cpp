#include "core/app_error.h"
#include "core/read_file.h"
#include "guide_capture/capture_file.h"
#include "guide_capture/labels.h"
#include "guide_capture/sop_capture.h"
#include "keyboard_lock.h"
#include "platform/accessibility.h"
#include "platform/png_image.h"
#include "platform/pointer_observer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovrenic::guide_capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kWindowTitle = "Guide capture controls";

template<typename Condition> bool wait_until(Condition&& condition, std::chrono::seconds bound = 20s)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Point32 {
    int32_t x = 0;
    int32_t y = 0;
};

fs::path test_folder()
{
    return fs::temp_directory_path() / ("tovrenic-sop-desktop-" + std::to_string(::getpid()));
}

// Desktop entries of their own, so that the fixture program has a name to be known by. Set before
// anything reads the desktop's application list.
class DesktopEntries : public ::testing::Environment {
public:
    void SetUp() override
    {
        auto data = test_folder().string() + "-data";
        fs::create_directories(data + "/applications");
        std::ofstream entry(data + "/applications/tovrenic-gtk-controls.desktop");
        entry << "[Desktop Entry]\nType=Application\nName=Guide Capture Fixture\nExec=" << TOVRENIC_GTK_CONTROLS
              << " %f\n";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(test_folder().string() + "-data"); }
};
const auto* const desktop_entries = ::testing::AddGlobalTestEnvironment(new DesktopEntries);

// A program of another process (tests/support/gtk_controls) showing one of its layouts.
class Program {
public:
    Program(const fs::path& folder, const std::string& layout, bool accessible = true)
    {
        auto positions = folder / ("positions-" + layout);
        fs::remove(positions);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (!accessible)
                ::setenv("NO_AT_BRIDGE", "1", 1);
            ::execl(TOVRENIC_GTK_CONTROLS, TOVRENIC_GTK_CONTROLS, positions.c_str(), layout.c_str(), nullptr);
            ::_exit(127);
        }
        m_shown = wait_until([&] { return fs::exists(positions); });
        std::ifstream in(positions);
        std::string name;
        Point32 point;
        while (in >> name >> point.x >> point.y)
            m_centres[name] = point;
    }
    ~Program()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool shown() const { return m_shown; }
    pid_t pid() const { return m_pid; }
    Point32 centre(const std::string& name) const { return m_centres.at(name); }

private:
    pid_t m_pid = -1;
    bool m_shown = false;
    std::map<std::string, Point32> m_centres;
};

std::string at(Point32 point)
{
    return std::to_string(point.x) + " " + std::to_string(point.y);
}

// A window of this process where the capture pill would be: presses on it are ours.
class PillWindow {
public:
    // Placed by the window manager, or exactly where asked and undecorated.
    PillWindow(int x = 760, int y = 40, unsigned width = 400, unsigned height = 56, bool placed_by_us = false)
    {
        m_display = XOpenDisplay(nullptr);
        int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), x, y, width, height, 0,
            BlackPixel(m_display, screen), WhitePixel(m_display, screen));
        if (placed_by_us) {
            XSetWindowAttributes unmanaged {};
            unmanaged.override_redirect = True;
            XChangeWindowAttributes(m_display, m_window, CWOverrideRedirect, &unmanaged);
        }
        XStoreName(m_display, m_window, "Capture SOP");
        unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        // The process id counts on this computer only, as toolkits say with WM_CLIENT_MACHINE.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        XChangeProperty(m_display, m_window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
            reinterpret_cast<unsigned char*>(host), int(std::strlen(host)));
        XSelectInput(m_display, m_window, ButtonReleaseMask | StructureNotifyMask);
        XMapRaised(m_display, m_window);
        XEvent event;
        do
            XNextEvent(m_display, &event);
        while (event.type != MapNotify);
    }
    ~PillWindow() { XCloseDisplay(m_display); }

    Point32 centre()
    {
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 200, 28, &x, &y, &child);
        return { x, y };
    }

    // As the pill's own button does when it is let go.
    void wait_for_release()
    {
        XEvent event;
        do
            XNextEvent(m_display, &event);
        while (event.type != ButtonRelease);
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

// The desktop's pointer button mapping while it lives; the one before comes back after.
class ButtonMapping {
public:
    explicit ButtonMapping(std::vector<unsigned char> first_buttons)
    {
        m_display = XOpenDisplay(nullptr);
        m_before.resize(256);
        m_before.resize(size_t(XGetPointerMapping(m_display, m_before.data(), int(m_before.size()))));
        auto mapping = m_before;
        std::copy(first_buttons.begin(), first_buttons.end(), mapping.begin());
        m_set = XSetPointerMapping(m_display, mapping.data(), int(mapping.size())) == MappingSuccess;
        XSync(m_display, False);
    }
    ~ButtonMapping()
    {
        XSetPointerMapping(m_display, m_before.data(), int(m_before.size()));
        XCloseDisplay(m_display);
    }
    ButtonMapping(const ButtonMapping&) = delete;
    ButtonMapping& operator=(const ButtonMapping&) = delete;

    bool set() const { return m_set; }

private:
    Display* m_display = nullptr;
    std::vector<unsigned char> m_before;
    bool m_set = false;
};

// Shows the controls window of another process and waits until it is on the screen.
class DesktopCapture : public ::testing::Test {
protected:
    virtual std::string layout() const { return "controls"; }

    void SetUp() override
    {
        m_folder = test_folder();
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_program = std::make_unique<Program>(m_folder, layout());
        ASSERT_TRUE(m_program->shown()) << "the controls window did not appear";
        m_child = m_program->pid();
        auto title = layout() == "dialog" ? "Confirm the export" : layout() == "form" ? "Customer form" : kWindowTitle;
        run(std::string("xdotool search --sync --name '") + title + "' windowactivate --sync");
        // The field takes the focus and says so to the accessibility bus.
        std::this_thread::sleep_for(300ms);
    }

    void TearDown() override
    {
        m_program.reset();
        fs::remove_all(m_folder);
    }

    Point32 centre(const std::string& name) { return m_program->centre(name); }

    std::optional<platform::AxElementInfo> lookup_at(const std::string& name)
    {
        // The first lookup may wait for the registry to start.
        std::optional<platform::AxElementInfo> info;
        wait_until([&] {
            info = platform::lookup_ax_element(platform::AxAtPoint { centre(name).x, centre(name).y });
            return info && !info->chain.empty() && info->chain[0].role != "AXGroup";
        });
        return info;
    }

    // Without reading text, a step's name can come only from the accessibility lookup.
    // Without button events, the buttons' states are polled.
    std::unique_ptr<SopCapture> capture(bool read_text = true, bool button_events = true)
    {
        SopCaptureHooks hooks;
        hooks.library_root = [this] { return m_folder / "library"; };
        hooks.move_to_trash = [](const fs::path& path) { fs::remove_all(path); };
        auto platform = desktop_capture_platform();
        if (!read_text)
            platform.recognize = nullptr;
        if (!button_events) {
            platform.pointer_observer = []() -> std::unique_ptr<platform::PointerObserver> {
                throw core::AppError("Could not observe the mouse: the X server has no XInput 2.");
            };
        }
        return std::make_unique<SopCapture>(m_folder / "settings", std::move(hooks), std::move(platform));
    }

    SopCaptureFile finished(SopCapture& capture, fs::path* draft_folder = nullptr)
    {
        auto id = capture.finish();
        EXPECT_TRUE(id);
        auto draft = m_folder / "library" / "sops" / id.value_or("none");
        if (draft_folder)
            *draft_folder = draft;
        return read_capture_file(core::read_whole_file(draft / "capture.json").value_or(""));
    }

    // Finishes `capture`, which holds one step with a picture, and counts the pixels of that
    // picture within the screen's square from `around` + `from` to `around` + `to` (both corners
    // in screen pixels, the far one left out) that `counted` accepts; -1 when there is no such
    // picture or the square falls outside it.
    int count_step_pixels(SopCapture& capture, Point32 around, Point32 from, Point32 to,
        const std::function<bool(const uint8_t* rgba)>& counted)
    {
        fs::path draft;
        auto file = finished(capture, &draft);
        EXPECT_EQ(file.events.size(), 1u);
        if (file.events.size() != 1 || !file.events[0].screenshot) {
            ADD_FAILURE() << "the capture holds no step with a picture";
            return -1;
        }
        const auto& shot = *file.events[0].screenshot;
        auto picture
            = platform::decode_png(core::read_whole_file(draft / "assets" / (shot.asset_id + ".png"), core::kPictureFileLimit).value_or(""));
        if (!picture) {
            ADD_FAILURE() << "the step's picture cannot be read";
            return -1;
        }
        int count = 0;
        for (int dy = from.y; dy < to.y; ++dy) {
            for (int dx = from.x; dx < to.x; ++dx) {
                auto x = uint32_t((around.x + dx - shot.bounds.x) * shot.pixel_ratio);
                auto y = uint32_t((around.y + dy - shot.bounds.y) * shot.pixel_ratio);
                if (x >= picture->width || y >= picture->height) {
                    ADD_FAILURE() << "the point (" << x << ", " << y << ") lies outside the step's picture of "
                                  << picture->width << " x " << picture->height;
                    return -1;
                }
                count += counted(picture->pixels.data() + (size_t(y) * picture->width + x) * 4);
            }
        }
        return count;
    }

    test_support::KeyboardLock m_keyboard;
    fs::path m_folder;
    std::unique_ptr<Program> m_program;
    pid_t m_child = -1;
};

class DesktopDialog : public DesktopCapture {
protected:
    std::string layout() const override { return "dialog"; }
};

// A form whose drop-down "Plan" (Basic, Team, Enterprise; Team chosen) opens its list over the
// check box "Send newsletter".
class DesktopForm : public DesktopCapture {
protected:
    std::string layout() const override { return "form"; }

    // Opens the drop-down with a click and answers where its choices lie while the list is open.
    std::map<std::string, Point32> open_plan(SopCapture& capture)
    {
        auto open = m_folder / "positions-form-open";
        run("xdotool mousemove " + at(centre("plan")) + " click 1");
        EXPECT_TRUE(wait_until([&] { return capture.snapshot().step_count == 1; }));
        EXPECT_TRUE(wait_until([&] { return fs::exists(open); })) << "the list did not open";
        std::map<std::string, Point32> choices;
        std::ifstream in(open);
        std::string name;
        Point32 point;
        while (in >> name >> point.x >> point.y)
            choices[name] = point;
        // The capture has seen the list open.
        std::this_thread::sleep_for(600ms);
        return choices;
    }

    bool list_closed() { return wait_until([&] { return !fs::exists(m_folder / "positions-form-open"); }); }
};

TEST_F(DesktopCapture, LookupDescribesTheControlUnderThePoint)
{
    auto button = lookup_at("button");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->chain[0].role, "AXButton");
    EXPECT_EQ(button->chain[0].title, "Save draft");
    EXPECT_EQ(button->pid, uint32_t(m_child));
    EXPECT_EQ(button->root_window_title, kWindowTitle);
    ASSERT_TRUE(button->root_window_rect);
    EXPECT_GT(button->root_window_rect->width, 100);
    EXPECT_EQ(button->app_name, "Guide Capture Fixture");
    EXPECT_EQ(button->exe_name, "tovrenic_gtk_controls");
    EXPECT_LE(button->chain.size(), 7u);
    EXPECT_EQ(button->chain.back().role, "AXWindow");
    auto target = describe_step_target(button->chain);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->label, "Save draft");
    EXPECT_EQ(target->kind, ElementKind::Button);
    ASSERT_TRUE(target->has_rect);
    EXPECT_LE(target->rect.x, centre("button").x);
    EXPECT_GT(target->rect.x + target->rect.width, centre("button").x);

    auto check = lookup_at("check");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->chain[0].role, "AXCheckBox");
    EXPECT_EQ(check->chain[0].value, "1");
    EXPECT_EQ(describe_step_target(check->chain)->toggle_state, ToggleState::On);

    auto entry = lookup_at("entry");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->chain[0].role, "AXTextField");
    EXPECT_EQ(describe_step_target(entry->chain)->label, "Name");

    // The combo box tells no name: its value names it.
    auto combo = lookup_at("combo");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->chain[0].role, "AXPopUpButton");
    EXPECT_EQ(combo->chain[0].value, "Green");
    EXPECT_EQ(describe_step_target(combo->chain)->label, "Green");
}

TEST_F(DesktopCapture, TheFocusedFieldAndItsTextAreRead)
{
    auto focused = platform::lookup_ax_element(platform::AxFocused {});
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->chain.at(0).role, "AXTextField");

    auto reader = platform::make_focused_text_reader();
    run("xdotool type --delay 60 'ab c'");
    std::optional<platform::FocusedText> text;
    EXPECT_TRUE(wait_until([&] {
        text = reader->read();
        return text && text->text == "ab c";
    })) << (text ? text->text : "(nothing)");
}

TEST_F(DesktopCapture, ThePointerObserverSeesLeftAndRightButtonsOnly)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> mapping;
        // What clicks of the physical buttons 1, 2, 3 and 1 are seen as.
        std::vector<int> seen_as;
    };
    const Case cases[] = {
        { "right-handed", { 1, 2, 3 }, { 0, 1, 0 } },
        { "left-handed", { 3, 2, 1 }, { 1, 0, 1 } },
    };
    auto quiet = centre("quiet");
    for (const auto& c : cases) {
        // The observer is made first: a mapping changed while it watches is followed.
        auto observer = platform::make_pointer_observer();
        ButtonMapping mapping(c.mapping);
        ASSERT_TRUE(mapping.set()) << c.what;
        run("xdotool mousemove " + std::to_string(quiet.x) + " " + std::to_string(quiet.y)
            + " click 1 click 2 click 3 click 1");
        std::vector<std::tuple<bool, int, int32_t, int32_t>> seen;
        while (auto event = observer->next(1500ms))
            seen.push_back({ event->down, event->button, event->x, event->y });
        std::vector<std::tuple<bool, int, int32_t, int32_t>> expected;
        for (int button : c.seen_as) {
            expected.push_back({ true, button, quiet.x, quiet.y });
            expected.push_back({ false, button, quiet.x, quiet.y });
        }
        EXPECT_EQ(seen, expected) << c.what;
    }
}

TEST_F(DesktopCapture, WithoutButtonEventsThePolledButtonsMakeTheSteps)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> mapping;
        // The physical button that selects.
        int selecting;
    };
    const Case cases[] = {
        { "right-handed", { 1, 2, 3 }, 1 },
        { "left-handed", { 3, 2, 1 }, 3 },
    };
    // The registry is up and knows the window.
    ASSERT_TRUE(lookup_at("button"));
    for (const auto& c : cases) {
        ButtonMapping mapping(c.mapping);
        ASSERT_TRUE(mapping.set()) << c.what;
        auto capture = this->capture(false, false);
        capture->start();
        auto button = std::to_string(c.selecting);
        // The button is held until its step is there, so no poll can miss the press.
        run("xdotool mousemove " + at(centre("button")) + " mousedown " + button);
        bool stepped = wait_until([&] { return capture->snapshot().step_count == 1; });
        run("xdotool mouseup " + button);
        ASSERT_TRUE(stepped) << c.what;
        auto file = finished(*capture);
        ASSERT_EQ(file.events.size(), 1u) << c.what;
        EXPECT_EQ(file.events[0].type, CaptureEventType::Click) << c.what;
        ASSERT_TRUE(file.events[0].target) << c.what;
        EXPECT_EQ(file.events[0].target->label, "Save draft") << c.what;
    }
}

TEST_F(DesktopCapture, AClickInAnotherProgramBecomesAStepWithItsPicture)
{
    auto capture = this->capture();
    capture->start();
    run("xdotool mousemove " + at(centre("button")) + " click 1");
    ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == 1; }));
    fs::path draft;
    auto file = finished(*capture, &draft);
    ASSERT_EQ(file.events.size(), 1u);
    const auto& step = file.events[0];
    EXPECT_EQ(step.type, CaptureEventType::Click);
    ASSERT_TRUE(step.target);
    EXPECT_EQ(step.target->label, "Save draft");
    EXPECT_EQ(step.target->role, "button");
    EXPECT_EQ(step.target->app, "Guide Capture Fixture");
    EXPECT_EQ(step.target->window_title, kWindowTitle);
    ASSERT_TRUE(step.screenshot);
    auto png = core::read_whole_file(draft / "assets" / (step.screenshot->asset_id + ".png"), core::kPictureFileLimit);
    ASSERT_TRUE(png);
    // Colour type 2: RGB without alpha.
    ASSERT_GT(png->size(), 25u);
    EXPECT_EQ(uint8_t((*png)[25]), 2);
    auto picture = platform::decode_png(*png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, step.screenshot->width);
    EXPECT_EQ(double(picture->width), step.screenshot->bounds.width);
    EXPECT_FALSE(file.capture.displays.empty());
}

TEST_F(DesktopCapture, StepPicturesShowWhatLiesUnderThePointerNotThePointer)
{
    auto capture = this->capture();
    capture->start();
    auto swatch = centre("swatch");
    // The pointer rests on the swatch for several frames before the click.
    run("xdotool mousemove " + at(swatch));
    std::this_thread::sleep_for(300ms);
    run("xdotool click 1");
    ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == 1; }));
    // The pointer's arrow would lie below and to the right of its tip.
    int differing = count_step_pixels(*capture, swatch, { 0, 0 }, { 12, 18 },
        [](const uint8_t* pixel) { return pixel[0] != 0x33 || pixel[1] != 0x66 || pixel[2] != 0xcc; });
    EXPECT_EQ(differing, 0);
}

TEST_F(DesktopCapture, StepPicturesLeaveOurOwnWindowsOut)
{
    // A white window of this process lies over the other program's blue swatch.
    auto swatch = centre("swatch");
    PillWindow pill(swatch.x - 6, swatch.y - 6, 12, 12, true);
    auto capture = this->capture(false);
    // A click at once after the start.
    capture->start();
    run("xdotool mousemove " + at(centre("button")) + " click 1");
    ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == 1; }));
    // What shows there is painted from the windows beneath: never the white of our window.
    int white = count_step_pixels(*capture, swatch, { -4, -4 }, { 4, 4 },
        [](const uint8_t* pixel) { return pixel[0] > 0xf0 && pixel[1] > 0xf0 && pixel[2] > 0xf0; });
    EXPECT_EQ(white, 0);
}

TEST_F(DesktopCapture, DoneOnThePillLeavesTheLastClickAClick)
{
    PillWindow pill;
    auto capture = this->capture();
    capture->start();
    run("xdotool mousemove " + at(centre("button")) + " click 1");
    ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == 1; }));
    run("xdotool mousemove " + at(pill.centre()) + " click 1");
    pill.wait_for_release();
    auto file = finished(*capture);
    ASSERT_EQ(file.events.size(), 1u);
    EXPECT_EQ(file.events[0].type, CaptureEventType::Click);
    EXPECT_EQ(file.events[0].target->label, "Save draft");
}

TEST_F(DesktopCapture, AComboBoxClickIsNamedByItsValue)
{
    auto capture = this->capture(false);
    capture->start();
    run("xdotool mousemove " + at(centre("combo")) + " click 1");
    ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == 1; }));
    auto file = finished(*capture);
    ASSERT_EQ(file.events.size(), 1u);
    ASSERT_TRUE(file.events[0].target);
    EXPECT_EQ(file.events[0].target->label, "Green");
}

TEST_F(DesktopCapture, ACheckBoxClickIsNamedByWhatTheClickDid)
{
    struct Case {
        const char* control;
        const char* label;
        CaptureEventType type;
        const char* value_after;
    };
    const Case cases[] = {
        { "check", "Remember me", CaptureEventType::Uncheck, "0" },
        { "newsletter", "Send newsletter", CaptureEventType::Check, "1" },
    };
    // The registry is up and knows the window.
    ASSERT_TRUE(lookup_at("check"));
    auto capture = this->capture(false);
    capture->start();
    size_t steps = 0;
    for (const auto& c : cases) {
        run("xdotool mousemove " + at(centre(c.control)) + " click 1");
        ++steps;
        ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == steps; })) << c.control;
    }
    auto file = finished(*capture);
    ASSERT_EQ(file.events.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(file.events[i].type, c.type) << c.control;
        ASSERT_TRUE(file.events[i].target) << c.control;
        EXPECT_EQ(file.events[i].target->label, c.label);
        // The click really flipped the box.
        auto after = lookup_at(c.control);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->chain[0].value, c.value_after) << c.control;
    }
}

TEST_F(DesktopCapture, APasswordFieldIsNamedByItsLabel)
{
    auto password = lookup_at("password");
    ASSERT_TRUE(password);
    EXPECT_EQ(password->chain[0].role, "AXSecureTextField");
    auto capture = this->capture(false);
    capture->start();
    run("xdotool mousemove " + at(centre("password")) + " click 1");
    ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == 1; }));
    auto file = finished(*capture);
    ASSERT_EQ(file.events.size(), 1u);
    ASSERT_TRUE(file.events[0].target);
    EXPECT_EQ(file.events[0].target->label, "Password");
    EXPECT_TRUE(file.events[0].secure);
}

TEST_F(DesktopCapture, AWindowThatTellsNothingHidesTheControlsBeneathIt)
{
    // The registry is up and knows the controls window.
    ASSERT_TRUE(lookup_at("button"));
    struct Case {
        const char* layout;
        bool accessible;
        const char* what;
    };
    for (auto c : { Case { "cover", false, "a toolkit window without the accessibility bridge" },
             Case { "bare", true, "a plain X window that names no process" } }) {
        Program cover(m_folder, c.layout, c.accessible);
        ASSERT_TRUE(cover.shown()) << c.what;
        run("xdotool search --sync --name 'Opaque cover' windowactivate --sync");
        auto button = centre("button");
        auto info = platform::lookup_ax_element(platform::AxAtPoint { button.x, button.y });
        bool from_beneath = info && info->pid == uint32_t(m_child);
        EXPECT_FALSE(from_beneath) << c.what << " let the lookup name "
                                   << (from_beneath && !info->chain.empty() ? info->chain[0].title.value_or("?") : "");
    }
}

TEST_F(DesktopDialog, TheDialogOverItsWindowIsNamedNotTheWindowBeneath)
{
    auto info = lookup_at("dialog-button");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->chain[0].role, "AXButton");
    EXPECT_EQ(info->chain[0].title, "Export now");
    EXPECT_EQ(info->root_window_title, "Confirm the export");
}

// A drop-down's steps say what was chosen, however it was chosen, and name the choice in the list,
// never the control the list lay over.
TEST_F(DesktopForm, AChoiceInADropDownsListIsTheStepNotWhatLiesBeneathIt)
{
    ASSERT_TRUE(lookup_at("newsletter"));
    auto capture = this->capture(false);
    capture->start();
    auto choices = open_plan(*capture);
    ASSERT_TRUE(choices.count("Enterprise"));
    run("xdotool mousemove " + at(choices["Enterprise"]) + " click 1");
    ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == 2; }));
    ASSERT_TRUE(list_closed());
    auto file = finished(*capture);
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].type, CaptureEventType::Click);
    ASSERT_TRUE(file.events[0].target);
    EXPECT_EQ(file.events[0].target->label, "Plan");
    EXPECT_EQ(file.events[0].target->role, "combobox");
    EXPECT_EQ(file.events[1].type, CaptureEventType::Select);
    EXPECT_EQ(file.events[1].value, "Enterprise");
    EXPECT_EQ(file.events[1].container, "Plan");
    EXPECT_EQ(file.events[1].container_role, "combobox");
    // The check box beneath the list was never clicked.
    auto newsletter = lookup_at("newsletter");
    ASSERT_TRUE(newsletter);
    EXPECT_EQ(newsletter->chain[0].value, "0");
}

TEST_F(DesktopForm, AChoiceMadeWithTheKeyboardNamesTheClickThatOpenedTheList)
{
    ASSERT_TRUE(lookup_at("newsletter"));
    auto capture = this->capture(false);
    capture->start();
    open_plan(*capture);
    run("xdotool key Up");
    std::this_thread::sleep_for(200ms);
    run("xdotool key Return");
    ASSERT_TRUE(list_closed());
    // The capture looks at an open list a few times a second.
    EXPECT_TRUE(wait_until([&] {
        auto state = capture->snapshot();
        return !state.events.empty() && state.events[0].type == CaptureEventType::Select;
    }));
    auto file = finished(*capture);
    ASSERT_EQ(file.events.size(), 1u);
    EXPECT_EQ(file.events[0].type, CaptureEventType::Select);
    EXPECT_EQ(file.events[0].value, "Basic");
    EXPECT_EQ(file.events[0].container, "Plan");
    EXPECT_EQ(file.events[0].container_role, "combobox");
}

TEST_F(DesktopForm, AClickThatOnlyClosesTheListMakesNoStep)
{
    ASSERT_TRUE(lookup_at("save"));
    auto capture = this->capture(false);
    capture->start();
    open_plan(*capture);
    // Beside the list, on the button: the click closes the list and nothing else.
    run("xdotool mousemove " + at(centre("save")) + " click 1");
    ASSERT_TRUE(list_closed());
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(capture->snapshot().step_count, 1u);
    // The next click is a step again.
    run("xdotool mousemove " + at(centre("save")) + " click 1");
    ASSERT_TRUE(wait_until([&] { return capture->snapshot().step_count == 2; }));
    auto file = finished(*capture);
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].type, CaptureEventType::Click);
    EXPECT_EQ(file.events[1].type, CaptureEventType::Click);
    ASSERT_TRUE(file.events[1].target);
    EXPECT_EQ(file.events[1].target->label, "Save customer");
}

// A program no desktop entry names is named by its file, its first letter in upper case.
TEST(ProgramNames, WithoutADesktopEntryTheFileNamesTheProgram)
{
    struct Case {
        const char* file;
        const char* name;
        const char* exe;
    };
    const Case cases[] = {
        { "plainfixture", "Plainfixture", "plainfixture" },
        { "éditeurfixture", "Éditeurfixture", "éditeurfixture" },
        { "ßfixture", "SSfixture", "ßfixture" },
        { "Reportfixture.EXE", "Reportfixture", "reportfixture.exe" },
        { "toolfixture.Exe", "Toolfixture.Exe", "toolfixture.exe" },
    };
    auto folder = test_folder().string() + "-programs";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        auto program = fs::path(folder) / c.file;
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        pid_t child = ::fork();
        if (child == 0) {
            ::execl(program.c_str(), c.file, "60", nullptr);
            ::_exit(127);
        }
        std::optional<platform::ProcessAppInfo> info;
        // The child runs its own file once it has replaced this test's image.
        wait_until([&] {
            info = platform::process_app_info(uint32_t(child));
            return info->exe == c.exe || info->name == c.name;
        });
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_EQ(info->name, c.name) << c.file;
        EXPECT_EQ(info->exe, c.exe) << c.file;
    }
    fs::remove_all(folder);
}

// A real browser shows a page of a local server; a click on its button names the page's address,
// also from inside a frame of the page whose own document has no web address.
TEST(DesktopBrowser, AClickInABrowserTellsThePageAddress)
{
    httplib::Server server;
    server.Get("/form", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<!doctype html><title>Order form</title><body style=\"margin:0\">"
            "<button style=\"display:block;width:600px;height:250px;font-size:40px\">Send the form</button>"
            "<iframe style=\"display:block;border:0;margin-top:10px;width:600px;height:300px\" srcdoc='"
            "<body style=\"margin:0\"><button style=\"width:600px;height:300px;font-size:40px\">"
            "Send from the frame</button>'></iframe>",
            "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    auto profile = test_folder().string() + "-browser";
    fs::remove_all(profile);
    auto address = "http://127.0.0.1:" + std::to_string(port) + "/form";
    pid_t browser = ::fork();
    if (browser == 0) {
        // Chromium joins the accessibility bus only when told that assistive programs listen.
        ::setenv("ACCESSIBILITY_ENABLED", "1", 1);
        ::execlp("chromium", "chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
            "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
            ("--user-data-dir=" + profile).c_str(), "--window-position=100,100", "--window-size=800,700",
            ("--app=" + address).c_str(), nullptr);
        ::_exit(127);
    }
    struct Case {
        const char* button;
        platform::AxAtPoint point;
    };
    // The page's origin lies at the window's, 100, 100, below a title bar of less than 40 pixels.
    const Case cases[] = {
        { "Send the form", { 300, 220 } },
        { "Send from the frame", { 300, 560 } },
    };
    std::optional<platform::AxElementInfo> found[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The browser's window is the only one open; it builds its accessibility tree after the page is shown.
        wait_until(
            [&] {
                found[i] = platform::lookup_ax_element(cases[i].point);
                return found[i] && !found[i]->chain.empty() && found[i]->chain[0].title == cases[i].button;
            },
            40s);
    }
    ::kill(browser, SIGTERM);
    ::waitpid(browser, nullptr, 0);
    server.stop();
    serving.join();
    fs::remove_all(profile);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& info = found[i];
        ASSERT_TRUE(info && !info->chain.empty() && info->chain[0].title == cases[i].button)
            << cases[i].button << ": "
            << (info && !info->chain.empty() ? info->chain[0].title.value_or(info->chain[0].role) : "no answer");
        EXPECT_EQ(info->exe_name, "chromium");
        ASSERT_TRUE(info->url) << cases[i].button;
        EXPECT_EQ(*info->url, address) << cases[i].button;
        EXPECT_EQ(page_address(*info->url), address) << cases[i].button;
    }
}
}
}
