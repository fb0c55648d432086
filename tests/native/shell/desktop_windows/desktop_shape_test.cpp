// Google Test comes before Xlib, whose macros (None, Bool) clash with its names.
#include "desktop_fixture.h"

#include "platform/window.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::shell::testing;
using namespace std::chrono_literals;

namespace {

// The window is created on another thread and reaches the X server some time later, so this looks
// up to 200 times, 50 ms apart, about ten seconds in all.
std::optional<platform::WindowId> window_titled(const std::string& title)
{
    for (int i = 0; i < 200; ++i) {
        for (auto id : platform::enum_top_level_windows()) {
            if (platform::window_title(id) == title)
                return id;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The rectangles of one of a window's shapes, as the X server keeps them.
class ShapeReader {
public:
    // Opens a connection of its own, so the prober thread can question the server without touching
    // the one GTK uses on the main thread.
    ShapeReader() { m_display = XOpenDisplay(nullptr); }
    ~ShapeReader()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    std::vector<XRectangle> rectangles(platform::WindowId window, int kind)
    {
        int count = 0;
        int ordering = 0;
        XRectangle* found = XShapeGetRectangles(m_display, Window(window), kind, &count, &ordering);
        // The count starts at 0, so a null result gives an empty range and an empty vector.
        std::vector<XRectangle> rects(found, found + count);
        if (found)
            XFree(found);
        return rects;
    }

    // Waits until the shape holds the point or not, as asked; answers what it last saw.
    bool covers_when(platform::WindowId window, int kind, int x, int y, bool wanted)
    {
        // Starting from the opposite of what is wanted makes the loop look at least once. It ends
        // at the first match, or after 200 looks with the unwanted value, which the caller
        // reports.
        bool seen = !wanted;
        for (int i = 0; i < 200 && seen != wanted; ++i) {
            seen = covers(rectangles(window, kind), x, y);
            if (seen != wanted)
                std::this_thread::sleep_for(50ms);
        }
        return seen;
    }

    static bool covers(const std::vector<XRectangle>& rects, int x, int y)
    {
        for (const auto& rect : rects) {
            // The right and bottom edges are exclusive: a strip at y 0 with height 4 covers y 0 to
            // 3, not 4.
            if (x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height)
                return true;
        }
        return false;
    }

private:
    Display* m_display = nullptr;
};

class DesktopShapes : public DesktopTest { };

TEST_F(DesktopShapes, AShapedWindowIsDrawnAndClickedOnlyInsideItsShape)
{
    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    ShapeReader reader;
    framework::ApplicationBuilder builder(config::generate_context());
    // A point and what is expected there: "drawn" is checked against the bounding shape and
    // "clicked" against the input shape.
    struct Probe {
        int x, y;
        bool drawn, clicked;
    };
    // Filled by the prober and read after it is joined, so failures are reported on the test's own
    // thread.
    std::vector<std::pair<std::string, std::vector<std::string>>> failures;
    std::thread prober;
    builder.setup([&](framework::Application& app) {
        // A ring 4 units wide around a 200 x 100 window.
        auto attributes = framework::floating_overlay("shape-probe", "index.html#nothing", "Shape probe", 200, 100);
        attributes.position = framework::LogicalPosition { 100, 100 };
        // The top and bottom strips cover y 0 to 3 and 96 to 99, and the side strips fill y 4 to
        // 95 between them. So 100,2 and 198,50 lie on the ring, while 100,50 and 10,10 lie in the
        // hole.
        attributes.shape = std::vector<framework::WindowRegion> {
            { 0, 0, 200, 4 }, { 0, 96, 200, 4 }, { 0, 4, 4, 92 }, { 196, 4, 4, 92 } };
        app.windows().create(attributes);
        // Runs beside the main loop: setup has to return before the loop can show the window and
        // apply the later changes.
        prober = std::thread([&] {
            auto id = window_titled("Shape probe");
            auto check = [&](const std::string& name, const std::vector<Probe>& probes) {
                std::vector<std::string> wrong;
                // A missing window is recorded as a failure of each check, so the reason shows and
                // the count of four still holds.
                if (!id) {
                    wrong.push_back("no window titled Shape probe");
                } else {
                    for (const auto& probe : probes) {
                        auto where = std::to_string(probe.x) + "," + std::to_string(probe.y);
                        if (reader.covers_when(*id, ShapeBounding, probe.x, probe.y, probe.drawn) != probe.drawn)
                            wrong.push_back(where + (probe.drawn ? " not drawn" : " drawn"));
                        if (reader.covers_when(*id, ShapeInput, probe.x, probe.y, probe.clicked) != probe.clicked)
                            wrong.push_back(where + (probe.clicked ? " not clickable" : " clickable"));
                    }
                }
                failures.emplace_back(name, wrong);
            };
            check("ring", { { 100, 2, true, true }, { 2, 50, true, true }, { 198, 50, true, true },
                              { 100, 98, true, true }, { 100, 50, false, false }, { 10, 10, false, false } });
            // Click-through must empty the input shape and leave the bounding shape alone: 100,2
            // stays drawn but can no longer be clicked.
            app.windows().set_ignore_cursor_events("shape-probe", true);
            check("ring, click-through", { { 100, 2, true, false }, { 100, 50, false, false } });
            // The block covers x 50 to 149 and y 25 to 74, so 100,50 is now drawn and 100,2 is
            // not. A new shape set during click-through must not bring the clicks back.
            app.windows().set_shape("shape-probe", std::vector<framework::WindowRegion> { { 50, 25, 100, 50 } });
            check("block, click-through", { { 100, 50, true, false }, { 100, 2, false, false } });
            app.windows().set_ignore_cursor_events("shape-probe", false);
            // Without a shape the whole rectangle counts again, including 10,10, which neither the
            // ring nor the block covered.
            app.windows().set_shape("shape-probe", std::nullopt);
            check("whole window", { { 100, 2, true, true }, { 100, 50, true, true }, { 10, 10, true, true } });
            app.loop().post([&app] { app.exit(0); });
        });
    });
    auto app = builder.build(std::move(host));
    app->run();
    prober.join();
    for (const auto& [name, wrong] : failures) {
        for (const auto& text : wrong)
            ADD_FAILURE() << name << ": " << text;
    }
    // One entry for each call of check; fewer would mean the prober did not get through its steps.
    EXPECT_EQ(failures.size(), 4u);
}

}
