// The capture's PipeWire side against real video streams: GStreamer's pipewiresink sharing a
// picture of one colour on the PipeWire daemon of ./dev with-services --wayland, the way a portal
// shares a display, in shared-memory buffers. Windows of this process go through Xwayland.
#include <gtest/gtest.h>

#include "platform/capture_target.h"
#include "platform/frame_capture.h"
#include "platform/linux/wayland_capture.h"
#include "wayland_test_support.h"


#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace tovrenic::platform;
using namespace tovrenic::platform::wayland_test;
using namespace std::chrono_literals;

constexpr std::array<uint8_t, 3> kColour { 0x1E, 0x90, 0xC8 };
constexpr std::array<uint8_t, 3> kBlack { 0, 0, 0 };

// The id of the PipeWire node named `name`, none while there is no such node.
std::optional<uint32_t> node_named(const std::string& name)
{
    auto objects = nlohmann::json::parse(command_output("pw-dump 2>/dev/null"), nullptr, false);
    if (!objects.is_array())
        return std::nullopt;
    for (const auto& object : objects) {
        if (object.value("type", "") != "PipeWire:Interface:Node")
            continue;
        const auto& props = object["info"]["props"];
        if (props.is_object() && props.value("node.name", "") == name)
            return object["id"].get<uint32_t>();
    }
    return std::nullopt;
}

// A video stream of one colour, `format` at width x height, until it is ended.
class Producer {
public:
    Producer(const std::string& format, uint32_t width, uint32_t height)
        : m_name("tovrenic-test-" + std::to_string(getpid()) + "-" + std::to_string(++s_count))
    {
        std::vector<std::string> args { "gst-launch-1.0", "-q", "videotestsrc", "pattern=solid-color",
            "foreground-color=0xFF1E90C8", "is-live=true", "!",
            "video/x-raw,format=" + format + ",width=" + std::to_string(width) + ",height=" + std::to_string(height)
                + ",framerate=30/1",
            "!", "pipewiresink", "mode=provide", "stream-properties=props,node.name=" + m_name };
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        wait_until([&] { return (m_node = node_named(m_name)).has_value(); });
    }
    ~Producer() { end(); }

    std::optional<uint32_t> node() const { return m_node; }
    void end()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

private:
    static inline int s_count = 0;
    std::string m_name;
    pid_t m_pid = 0;
    std::optional<uint32_t> m_node;
};

// A new connection to the session's PipeWire daemon, as a portal hands one out.
int pipewire_connection()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime)
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/pipewire-0", runtime);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool pixel_is(const Frame& frame, uint32_t x, uint32_t y, const std::array<uint8_t, 3>& rgb)
{
    return bgrx_is(frame.pixels(), (size_t(y) * frame.width() + x) * 4, rgb);
}

// The pixels of the frame that differ from what `expected` says of them, at most a few named.
std::string differences(const Frame& frame, const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& expected)
{
    size_t count = 0;
    std::string named;
    for (uint32_t y = 0; y < frame.height(); ++y) {
        for (uint32_t x = 0; x < frame.width(); ++x) {
            if (pixel_is(frame, x, y, expected(x, y)))
                continue;
            if (++count <= 3)
                named += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
    }
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ, among them" + named;
}

MonitorRecord monitor(int32_t width, int32_t height)
{
    MonitorRecord record;
    record.right = width;
    record.bottom = height;
    return record;
}

class WaylandPipeWireStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TOVRENIC_TEST_WAYLAND"))
            GTEST_SKIP() << "runs in the Wayland session of ./dev with-services --wayland";
    }

    // The first frame of the capture.
    static FrameRef first_frame(FrameCapture& capture)
    {
        FrameRef frame;
        wait_until([&] { return (frame = capture.slot()->latest()) != nullptr; });
        return frame;
    }
};

TEST_F(WaylandPipeWireStream, FramesOfEachPixelOrderArriveInTheStreamsColour)
{
    for (const char* format : { "BGRx", "BGRA", "RGBx", "RGBA" }) {
        SCOPED_TRACE(format);
        Producer producer(format, 322, 240);
        ASSERT_TRUE(producer.node());
        CaptureTarget target;
        target.monitor = monitor(322, 240);
        target.output_width = 322;
        target.output_height = 240;
        auto capture = wayland::capture_pipewire_stream(pipewire_connection(), *producer.node(), target, { 322, 240 }, 30, {});
        auto frame = first_frame(*capture);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width(), 322u);
        ASSERT_EQ(frame->height(), 240u);
        EXPECT_EQ(differences(*frame, [](uint32_t, uint32_t) { return kColour; }), "");
    }
}

// An area of a display with a window of this program in it: the frame has the area's size, and what
// the window draws is painted over (black, since the display never showed anything else there); the
// stream's pixels show wherever the window draws nothing.
TEST_F(WaylandPipeWireStream, AnAreaCutHasItsSizeAndWhatTheProgramsWindowsDrawPaintedOver)
{
    struct Case {
        const char* what;
        uint32_t factor;
        uint32_t width;
        uint32_t height;
        std::function<void(OwnWindow&)> show;
        // Where the window draws, in the area's pixels.
        std::function<bool(uint32_t, uint32_t)> drawn;
    };
    const Case cases[] {
        // The window covers desktop x 120..160, y 80..110: area x 20..60, y 30..60.
        { "a plain window", 1, 40, 30, [](OwnWindow& own) { own.show(); },
            [](uint32_t x, uint32_t y) { return x >= 20 && x < 60 && y >= 30 && y < 60; } },
        // The same with a stream of twice the display's pixels (a display scaled by 2).
        { "a plain window, stream of 2x the display's pixels", 2, 40, 30, [](OwnWindow& own) { own.show(); },
            [](uint32_t x, uint32_t y) { return x >= 20 && x < 60 && y >= 30 && y < 60; } },
        // The masks around a scrolling capture's area: the window covers area x 20..80, y 30..80, its
        // hole x 30..70, y 40..70, which keeps the stream's pixels.
        { "a shaped window", 1, 60, 50,
            [](OwnWindow& own) {
                own.shape_to_ring(10, 60, 50);
                own.show();
            },
            [](uint32_t x, uint32_t y) {
                bool window = x >= 20 && x < 80 && y >= 30 && y < 80;
                bool hole = x >= 30 && x < 70 && y >= 40 && y < 70;
                return window && !hole;
            } },
        // The capture stack, mostly transparent: the window covers area x 20..80, y 30..80, and draws
        // its right half, x 50..80; through its left half the stream's pixels show.
        { "a window with a transparent part", 1, 60, 50,
            [](OwnWindow& own) {
                own.show();
                own.clear(0, 0, 30, 50);
            },
            [](uint32_t x, uint32_t y) { return x >= 50 && x < 80 && y >= 30 && y < 80; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnWindow own(120, 80, c.width, c.height);
        c.show(own);
        Producer producer("BGRx", 322 * c.factor, 240 * c.factor);
        ASSERT_TRUE(producer.node());
        CaptureTarget target;
        target.monitor = monitor(322, 240);
        target.crop = CropRect { 100, 50, 100, 80 };
        target.output_width = 100;
        target.output_height = 80;
        auto capture = wayland::capture_pipewire_stream(
            pipewire_connection(), *producer.node(), target, { 100, 80 }, 30, { own.id() });
        auto frame = first_frame(*capture);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width(), 100u);
        ASSERT_EQ(frame->height(), 80u);
        EXPECT_EQ(differences(*frame, [&](uint32_t x, uint32_t y) { return c.drawn(x, y) ? kBlack : kColour; }), "");
    }
}

TEST_F(WaylandPipeWireStream, TheStreamsEndIsReportedAsASentence)
{
    Producer producer("BGRx", 64, 48);
    ASSERT_TRUE(producer.node());
    CaptureTarget target;
    target.monitor = monitor(64, 48);
    target.output_width = 64;
    target.output_height = 48;
    auto capture = wayland::capture_pipewire_stream(pipewire_connection(), *producer.node(), target, { 64, 48 }, 30, {});
    ASSERT_TRUE(first_frame(*capture));
    EXPECT_FALSE(capture->slot()->capture_error());
    producer.end();
    ASSERT_TRUE(wait_until([&] { return capture->slot()->capture_error().has_value(); }));
    EXPECT_EQ(*capture->slot()->capture_error(), "The desktop ended the screen cast.");
}

}
