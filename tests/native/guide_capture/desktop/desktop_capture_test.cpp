#include "core/read_file.h"
#include "guide_capture/capture_file.h"
#include "guide_capture/labels.h"
#include "guide_capture/sop_capture.h"
#include "keyboard_lock.h"
#include "platform/accessibility.h"
#include "platform/png_image.h"
#include "platform/pointer_observer.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The centre of a widget on the screen.
Point32 centre_of(GtkWidget* widget)
{
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &x, &y);
    int wx = 0;
    int wy = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &wx, &wy);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return { x + wx + allocation.width / 2, y + wy + allocation.height / 2 };
}

// The window of another program: a button, a ticked check box and a labelled field, whose
// centres it writes to a file once it is on the screen.
TEST(DesktopCaptureChild, ControlsWindow)
{
    const char* positions = std::getenv("TOVRENIC_CONTROLS_CHILD");
    if (!positions)
        GTEST_SKIP() << "runs only as the child of the desktop capture tests";
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
    gtk_window_move(GTK_WINDOW(window), 160, 140);
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 240);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* button = gtk_button_new_with_label("Save draft");
    GtkWidget* check = gtk_check_button_new_with_label("Remember me");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
    GtkWidget* label = gtk_label_new("Name:");
    GtkWidget* entry = gtk_entry_new();
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    GtkWidget* quiet = gtk_label_new("Nothing to click here");
    for (auto* widget : { button, check, label, entry, quiet })
        gtk_container_add(GTK_CONTAINER(box), widget);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    struct Widgets {
        GtkWidget *button, *check, *entry, *quiet;
        std::string path;
    };
    static Widgets widgets { button, check, entry, quiet, positions };
    g_timeout_add(
        500,
        [](gpointer) -> gboolean {
            std::ofstream out(widgets.path + ".part");
            for (auto [name, widget] : { std::pair { "button", widgets.button }, { "check", widgets.check },
                     { "entry", widgets.entry }, { "quiet", widgets.quiet } }) {
                auto centre = centre_of(widget);
                out << name << " " << centre.x << " " << centre.y << "\n";
            }
            out.close();
            std::rename((widgets.path + ".part").c_str(), widgets.path.c_str());
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
}

// Starts the controls window of another process and waits until it is on the screen.
class DesktopCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("tovrenic-sop-desktop-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        auto positions = m_folder / "positions";
        m_child = ::fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            ::setenv("TOVRENIC_CONTROLS_CHILD", positions.c_str(), 1);
            ::execl("/proc/self/exe", "guide-capture-tests", "--gtest_filter=DesktopCaptureChild.ControlsWindow",
                nullptr);
            ::_exit(127);
        }
        ASSERT_TRUE(wait_until([&] { return fs::exists(positions); })) << "the controls window did not appear";
        std::ifstream in(positions);
        std::string name;
        Point32 point;
        while (in >> name >> point.x >> point.y)
            m_centres[name] = point;
        run(std::string("xdotool search --sync --name '") + kWindowTitle + "' windowactivate --sync");
        // The field takes the focus and says so to the accessibility bus.
        std::this_thread::sleep_for(300ms);
    }

    void TearDown() override
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        fs::remove_all(m_folder);
    }

    Point32 centre(const std::string& name) { return m_centres.at(name); }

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

    test_support::KeyboardLock m_keyboard;
    fs::path m_folder;
    pid_t m_child = -1;
    std::map<std::string, Point32> m_centres;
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
    EXPECT_TRUE(button->app_name);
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
    auto observer = platform::make_pointer_observer();
    auto quiet = centre("quiet");
    run("xdotool mousemove " + std::to_string(quiet.x) + " " + std::to_string(quiet.y)
        + " click 1 click 2 click 3 click 1");
    std::vector<std::tuple<bool, int, int32_t, int32_t>> seen;
    while (auto event = observer->next(1500ms))
        seen.push_back({ event->down, event->button, event->x, event->y });
    std::vector<std::tuple<bool, int, int32_t, int32_t>> expected {
        { true, 0, quiet.x, quiet.y },
        { false, 0, quiet.x, quiet.y },
        { true, 1, quiet.x, quiet.y },
        { false, 1, quiet.x, quiet.y },
        { true, 0, quiet.x, quiet.y },
        { false, 0, quiet.x, quiet.y },
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(DesktopCapture, AClickInAnotherProgramBecomesAStepWithItsPicture)
{
    SopCaptureHooks hooks;
    hooks.library_root = [this] { return m_folder / "library"; };
    hooks.move_to_trash = [](const fs::path& path) { fs::remove_all(path); };
    SopCapture capture(m_folder / "settings", std::move(hooks), desktop_capture_platform());
    capture.start();
    auto button = centre("button");
    run("xdotool mousemove " + std::to_string(button.x) + " " + std::to_string(button.y) + " click 1");
    ASSERT_TRUE(wait_until([&] { return capture.snapshot().step_count == 1; }));
    auto id = capture.finish();
    ASSERT_TRUE(id);
    auto draft = m_folder / "library" / "sops" / *id;
    auto file = read_capture_file(core::read_whole_file(draft / "capture.json").value_or(""));
    ASSERT_EQ(file.events.size(), 1u);
    const auto& step = file.events[0];
    EXPECT_EQ(step.type, CaptureEventType::Click);
    ASSERT_TRUE(step.target);
    EXPECT_EQ(step.target->label, "Save draft");
    EXPECT_EQ(step.target->role, "button");
    EXPECT_EQ(step.target->window_title, kWindowTitle);
    ASSERT_TRUE(step.screenshot);
    auto png = core::read_whole_file(draft / "assets" / (step.screenshot->asset_id + ".png"));
    ASSERT_TRUE(png);
    auto picture = platform::decode_png(*png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, step.screenshot->width);
    EXPECT_EQ(double(picture->width), step.screenshot->bounds.width);
    EXPECT_FALSE(file.capture.displays.empty());
}

}
}
