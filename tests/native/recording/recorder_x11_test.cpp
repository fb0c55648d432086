// Recordings of the test X server with PulseAudio and FFmpeg: real capture, sound and files.
#include "../platform/displays/x11_test_client.h"

#include "recording_fixture.h"
#include "../platform/media/media_fixture.h"

#include "../../support/keyboard_lock.h"
#include "core/step_points.h"
#include "library/library_commands.h"
#include "library/project_repair.h"
#include "platform/audio_capture.h"
#include "platform/keyboard_observer.h"
#include "platform/media_reader.h"
#include "recording/cursor_log.h"
#include "recording/log_json.h"
#include "recording/recording_status.h"
#include "recording/start_recording.h"
#include "recording/stop_recording.h"

#include <gmock/gmock.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace tovrenic::recording::fixture;
using namespace std::chrono_literals;

namespace {

struct Pixel {
    int blue = 0;
    int green = 0;
    int red = 0;
};

struct DecodedRecording {
    struct Frame {
        int64_t ms = 0;
        uint32_t width = 0;
        std::vector<uint8_t> bytes;
        Pixel at(uint32_t x, uint32_t y) const
        {
            const uint8_t* p = bytes.data() + (size_t(y) * width + x) * 4;
            return { p[0], p[1], p[2] };
        }
    };
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Frame> frames;
    int64_t first_audio_ms = 0;
    std::vector<int16_t> left; // at 48 kHz from first_audio_ms on
};

void decode_into(const fs::path& path, DecodedRecording& decoded)
{
    auto reader = platform::open_media_reader(path);
    auto video = reader->video_stream();
    if (!video)
        return;
    decoded.width = video->width;
    decoded.height = video->height;
    reader->select_bgra_video();
    platform::StreamEnds ends { false, true };
    if (reader->has_audio()) {
        reader->select_pcm_audio();
        ends.audio = false;
    }
    bool first_audio = true;
    while (auto sample = reader->read_next_sample(ends)) {
        if (sample->video) {
            decoded.frames.push_back({ sample->time / 10'000, video->width, std::move(sample->bytes) });
            continue;
        }
        if (first_audio)
            decoded.first_audio_ms = sample->time / 10'000;
        first_audio = false;
        for (size_t i = 0; i + 3 < sample->bytes.size(); i += 4)
            decoded.left.push_back(int16_t(sample->bytes[i] | (sample->bytes[i + 1] << 8)));
    }
}

DecodedRecording decode(const fs::path& path)
{
    DecodedRecording decoded;
    decode_into(path, decoded);
    return decoded;
}

// Polls the screen.mp4 of a running recording, whose fragments reach the file as they are written,
// until what it holds so far satisfies `done`; answers false only when the bound runs out.
bool wait_until_written(const fs::path& path, const std::function<bool(const DecodedRecording&)>& done)
{
    std::uintmax_t decoded_size = 0;
    return wait_until(
        [&] {
            std::error_code ignored;
            auto size = fs::file_size(path, ignored);
            if (ignored || size == decoded_size)
                return false;
            decoded_size = size;
            DecodedRecording so_far;
            try {
                decode_into(path, so_far);
            } catch (const std::exception&) {
                // A fragment still being written ends the read; the frames before it stand.
            }
            // The last picture read may come from a fragment cut short.
            if (!so_far.frames.empty())
                so_far.frames.pop_back();
            return done(so_far);
        },
        std::chrono::seconds(120));
}

// The recorded time of the running recording so far, pauses left out.
int64_t elapsed_ms(Recorder& recorder)
{
    return recording_state(recorder).at("elapsedMs").get<int64_t>();
}

double rms(const DecodedRecording& media, int64_t from_ms, int64_t to_ms)
{
    int64_t first = (from_ms - media.first_audio_ms) * 48;
    int64_t last = (to_ms - media.first_audio_ms) * 48;
    first = std::clamp<int64_t>(first, 0, int64_t(media.left.size()));
    last = std::clamp<int64_t>(last, first, int64_t(media.left.size()));
    if (last == first)
        return -1;
    double sum = 0;
    for (int64_t i = first; i < last; ++i)
        sum += double(media.left[size_t(i)]) * media.left[size_t(i)];
    return std::sqrt(sum / double(last - first));
}

void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// An area of the test desktop, given in pixels of the desktop, as a capture source.
platform::CaptureSource area_at(int left, int top, int width, int height)
{
    auto monitor = platform::monitor_at_point(left, top);
    platform::CaptureSource area;
    area.kind = platform::CaptureSource::Kind::Area;
    area.display_id = monitor.id;
    area.x = (left - monitor.left) / monitor.scale;
    area.y = (top - monitor.top) / monitor.scale;
    area.width = width / monitor.scale;
    area.height = height / monitor.scale;
    area.pixel_width = uint32_t(width);
    area.pixel_height = uint32_t(height);
    return area;
}

// The window manager manages `window` (it has set its WM_STATE to normal) and the screen shows
// `colour` in the window's middle.
bool managed_and_shown(Display* display, Window window, unsigned long colour)
{
    Atom wm_state = XInternAtom(display, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return false;
    bool normal = format == 32 && count >= 1 && reinterpret_cast<unsigned long*>(data)[0] == NormalState;
    XFree(data);
    XWindowAttributes attributes;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!normal || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable
        || !XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2,
            attributes.height / 2, &x, &y, &child))
        return false;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    auto pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel == colour;
}

class X11RecordingTest : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        if (!m_client.connected() || !std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test X server and PulseAudio (./dev test)";
        // One recording test at a time shows its windows and moves the pointer (the child of the
        // killed-recording test runs while its parent holds the lock).
        if (!std::getenv("TOVRENIC_KILLED_LIBRARY") && !std::getenv("TOVRENIC_ENTRY_CHILD")
            && !std::getenv("TOVRENIC_PAINTED_COLOUR"))
            m_input = std::make_unique<test_support::KeyboardLock>();
        // Away from the windows of the desktop tests, and where the pointer can go: the second test
        // monitor has no output of its own, so the server keeps the pointer off it.
        m_left = 760;
        m_top = 560;
    }

    // A plain window of another program; answers the desktop position of its inside.
    std::pair<int, int> open_backdrop(unsigned long colour, unsigned width = 400, unsigned height = 300,
        bool own = false, int dx = 0, int dy = 0)
    {
        TestWindowSpec spec;
        spec.title = own ? "Recorder" : "Backdrop";
        spec.x = m_left + dx;
        spec.y = m_top + dy;
        spec.width = width;
        spec.height = height;
        spec.colour = colour;
        spec.with_own_pid = own;
        Window window = m_client.open(spec);
        int x = 0;
        int y = 0;
        // Placed by the window manager and drawn.
        EXPECT_TRUE(wait_until([&] { return managed_and_shown(m_client.display(), window, colour); }));
        Window child = 0;
        XTranslateCoordinates(m_client.display(), window, DefaultRootWindow(m_client.display()), 0, 0, &x, &y, &child);
        m_windows.push_back(window);
        return { x, y };
    }

    // A null sink that has only just started hands its monitor's first sound over late.
    static void wait_for_system_audio()
    {
        auto queue = std::make_shared<platform::AudioQueue>();
        auto capture = platform::start_audio_capture(platform::AudioSource::system_audio(), queue);
        ASSERT_TRUE(capture.has_value());
        EXPECT_TRUE(wait_until([&] { return platform::queued_audio_values(*queue) > 0; }));
    }

    // Records 200 × 150 pixels of a backdrop with the system's sound for `length`; answers the stop's reply.
    core::Json record_a_backdrop(std::chrono::milliseconds length)
    {
        auto [x, y] = open_backdrop(0x3366CC, 200, 150);
        StartOptions options;
        options.source = area_at(x, y, 200, 150);
        options.system_audio = true;
        options.microphone = false;
        wait_for_system_audio();
        Recorder recorder;
        start_recording(library(), recorder, options);
        std::this_thread::sleep_for(length);
        return stop_recording(library(), recorder);
    }

    // Runs the child half of a test (the test of that name) in a process of its own, which records
    // into this test's library until it is killed; answers the folder of the one project it left.
    std::optional<fs::path> killed_child(const std::string& child_test)
    {
        pid_t child = ::fork();
        if (child < 0)
            return std::nullopt;
        if (child == 0) {
            ::setenv("TOVRENIC_KILLED_LIBRARY", root().c_str(), 1);
            std::string filter = "--gtest_filter=X11RecordingTest." + child_test;
            ::execl("/proc/self/exe", "recording-tests", filter.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL || project_count() != 1)
            return std::nullopt;
        return fs::directory_iterator(root())->path();
    }

    std::unique_ptr<test_support::KeyboardLock> m_input;
    TestX11Client m_client;
    std::vector<Window> m_windows;
    int m_left = 0;
    int m_top = 0;
};

TEST_F(X11RecordingTest, PausedStretchIsBlackAndSilentAndTheCursorTrackIsLogged)
{
    auto [x, y] = open_backdrop(0x3366CC);
    int left = x + 40;
    int top = y + 40;
    auto source = area_at(left, top, 161, 121); // odd sizes are made even
    StartOptions options;
    options.source = source;
    // The 1 kHz tone of the test speakers; the test microphone's sine source hands its sound over in
    // bursts of seconds, which the mix (keeping at most 0.3 s in reserve) cannot follow.
    options.system_audio = true;
    options.microphone = false;
    run("xdotool mousemove " + std::to_string(left + 10) + " " + std::to_string(top + 10));

    wait_for_system_audio();
    auto is_black = [](const Pixel& pixel) { return pixel.red + pixel.green + pixel.blue < 40; };
    auto is_backdrop = [](const Pixel& pixel) {
        return std::abs(pixel.blue - 0xCC) <= 24 && std::abs(pixel.green - 0x66) <= 24
            && std::abs(pixel.red - 0x33) <= 24;
    };
    // Frames of the backdrop after the last black one.
    auto backdrop_after_black = [&](const DecodedRecording& media) {
        auto last_black = std::find_if(media.frames.rbegin(), media.frames.rend(),
            [&](const DecodedRecording::Frame& frame) { return is_black(frame.at(140, 100)); });
        return std::count_if(media.frames.rbegin(), last_black,
            [&](const DecodedRecording::Frame& frame) { return is_backdrop(frame.at(140, 100)); });
    };
    auto black_frames = [&](const DecodedRecording& media) {
        return std::count_if(media.frames.begin(), media.frames.end(),
            [&](const DecodedRecording::Frame& frame) { return is_black(frame.at(140, 100)); });
    };
    using Clock = std::chrono::steady_clock;
    auto whole_ms = [](Clock::duration span) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    };
    Recorder recorder;
    auto before_start = Clock::now();
    auto id = start_recording(library(), recorder, options).at("id").get<std::string>();
    auto after_start = Clock::now();
    auto screen = root() / (id + ".tovrenic") / "screen.mp4";
    int cx = left + 100;
    int cy = top + 60;
    run("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy));
    std::this_thread::sleep_for(100ms);
    run("xdotool mousedown 1");
    std::this_thread::sleep_for(150ms);
    run("xdotool mouseup 1");
    run("xdotool mousemove " + std::to_string(left + 10) + " " + std::to_string(top + 10));
    // Paused once the file holds a stretch of the backdrop, resumed once it holds a black stretch, and
    // stopped once it holds the backdrop again.
    ASSERT_TRUE(
        wait_until_written(screen, [&](const DecodedRecording& so_far) { return backdrop_after_black(so_far) >= 60; }));
    auto before_pause = Clock::now();
    pause_recording(recorder);
    auto after_pause = Clock::now();
    ASSERT_TRUE(wait_until_written(screen, [&](const DecodedRecording& so_far) { return black_frames(so_far) >= 30; }));
    auto before_resume = Clock::now();
    resume_recording(recorder);
    auto after_resume = Clock::now();
    ASSERT_TRUE(
        wait_until_written(screen, [&](const DecodedRecording& so_far) { return backdrop_after_black(so_far) >= 60; }));
    auto before_stop = Clock::now();
    auto reply = stop_recording(library(), recorder);
    auto after_stop = Clock::now();

    EXPECT_EQ(reply.at("status"), "ready");
    auto width = reply.at("width").get<uint32_t>();
    auto height = reply.at("height").get<uint32_t>();
    EXPECT_EQ(width % 2, 0u);
    EXPECT_EQ(height % 2, 0u);
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 120u);
    ASSERT_EQ(reply.at("pausedRanges").size(), 1u);
    auto pause_start = reply.at("pausedRanges")[0][0].get<int64_t>();
    auto pause_end = reply.at("pausedRanges")[0][1].get<int64_t>();
    // The pause lasts from the pause command to the resume command; the recording from its start to its stop,
    // give or take a frame and the rounding to whole milliseconds.
    EXPECT_GE(pause_end - pause_start, whole_ms(before_resume - after_pause) - 2);
    EXPECT_LE(pause_end - pause_start, whole_ms(after_resume - before_pause) + 2);
    auto duration = reply.at("durationMs").get<int64_t>();
    EXPECT_GE(duration, whole_ms(before_stop - after_start) - 100);
    EXPECT_LE(duration, whole_ms(after_stop - before_start) + 100);

    auto folder = root() / (id + ".tovrenic");
    auto media = decode(folder / "screen.mp4");
    ASSERT_EQ(media.width, 160u);
    ASSERT_GT(media.frames.size(), 100u);
    size_t black = 0;
    size_t coloured = 0;
    for (const auto& frame : media.frames) {
        auto pixel = frame.at(140, 100);
        if (frame.ms > pause_start + 100 && frame.ms < pause_end - 100) {
            EXPECT_LT(pixel.red + pixel.green + pixel.blue, 40) << "frame at " << frame.ms << " ms";
            ++black;
        } else if (frame.ms < pause_start - 100 || frame.ms > pause_end + 100) {
            EXPECT_NEAR(pixel.blue, 0xCC, 24) << "frame at " << frame.ms << " ms";
            EXPECT_NEAR(pixel.green, 0x66, 24);
            EXPECT_NEAR(pixel.red, 0x33, 24);
            ++coloured;
        }
    }
    EXPECT_GT(black, 20u);
    EXPECT_GT(coloured, 100u);
    EXPECT_LT(rms(media, pause_start + 100, pause_end - 100), 20.0) << "silence while paused";
    EXPECT_GT(rms(media, 200, pause_start - 100), 1000.0) << "the tones before the pause";
    EXPECT_GT(rms(media, pause_end + 100, duration - 200), 1000.0) << "and after it";

    auto text = read_text(folder / "cursor.json");

    auto target = platform::resolve_capture_target(source, std::nullopt);
    auto rect = target.logical_rect;
    EXPECT_TRUE(text.starts_with("{\"version\":1,\"display\":" + platform::write_rect_json(rect) + ",\"sampleHz\":30,"))
        << text.substr(0, 120);
    auto logical = platform::cursor_position_logical();
    auto monitor = platform::monitor_at_point(cx, cy);
    auto normalised = [](double value, double origin, double length) {
        return std::round((value - origin) / length * 10'000.0) / 10'000.0;
    };
    std::string xy;
    append_log_number(xy, normalised(cx / monitor.scale, rect.x, rect.width));
    xy += ",\"y\":";
    append_log_number(xy, normalised(cy / monitor.scale, rect.y, rect.height));
    auto click = text.find(",\"x\":" + xy + ",\"button\":\"left\"}");
    EXPECT_NE(click, std::string::npos) << text.substr(text.find("\"clicks\""));
    EXPECT_EQ(text.find("\"button\":\"left\""), text.rfind("\"button\":\"left\"")) << "one press, one click";
    EXPECT_TRUE(text.ends_with("}]}"));
    EXPECT_TRUE(logical.has_value());
}

// What FFmpeg's own reader says, on standard error, when it decodes the whole file.
std::string ffmpeg_complaints(const fs::path& file)
{
    std::string command = "ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        output += "exit " + std::to_string(::pclose(pipe));
    }
    return output;
}

// One index of every sample, which AtomicParsley reads and FFmpeg decodes without a complaint.
void expect_plain_recording(const fs::path& file)
{
    auto boxes = test::top_level_boxes(file);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_EQ(std::system(("AtomicParsley '" + file.string() + "' -T >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(ffmpeg_complaints(file), "exit 0");
    EXPECT_FALSE(fs::exists(file.string() + ".rewrite.tmp-write"));
}

// A file system of its own, a few megabytes large, over a folder while it lives: a recording fits
// on it, the second copy its rewrite would hold with the space a rewrite leaves free does not.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at)
        : m_at(at)
        , m_mounted(::mount("tovrenic-small-disk", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=24m") == 0)
    {
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }

private:
    fs::path m_at;
    bool m_mounted;
};

// A recording kept in the fragments it was written in, whole: FFmpeg reads it to its end without
// a complaint, its length is the one recorded, the library lists it as ready, and it says why.
void expect_kept_as_written(
    const core::Json& listed, const fs::path& file, uint64_t recorded_ms, const std::string& id)
{
    auto boxes = test::top_level_boxes(file);
    EXPECT_GT(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_FALSE(fs::exists(file.string() + ".rewrite.tmp-write"));
    EXPECT_EQ(ffmpeg_complaints(file), "exit 0");
    auto probed = test::ffprobe(file);
    ASSERT_TRUE(probed.contains("format")) << probed.dump();
    auto seconds = std::stod(probed.at("format").at("duration").get<std::string>());
    EXPECT_NEAR(seconds * 1000, double(recorded_ms), 100.0);
    auto entry = std::find_if(listed.begin(), listed.end(), [&](const core::Json& p) { return p.value("id", "") == id; });
    ASSERT_NE(entry, listed.end()) << listed.dump();
    EXPECT_EQ(entry->at("status"), "ready");
    EXPECT_EQ(entry->at("durationMs").get<uint64_t>(), recorded_ms);
    EXPECT_THAT(entry->value("recordingWarning", ""),
        testing::AllOf(testing::HasSubstr("not enough free disk space"), testing::HasSubstr("kept as it was written")));
}

TEST_F(X11RecordingTest, FfmpegReadsARecordingWithoutAComplaint)
{
    auto [x, y] = open_backdrop(0x55AA33);
    StartOptions options;
    options.source = area_at(x + 20, y + 20, 200, 150);
    options.system_audio = true;
    options.microphone = false;
    wait_for_system_audio();
    // Stops at several points within a frame's interval, the last frame's included.
    for (auto length : { 400ms, 517ms, 1'003ms }) {
        Recorder recorder;
        auto id = start_recording(library(), recorder, options).at("id").get<std::string>();
        std::this_thread::sleep_for(length);
        ASSERT_EQ(stop_recording(library(), recorder).at("status"), "ready");
        EXPECT_EQ(ffmpeg_complaints(root() / (id + ".tovrenic") / "screen.mp4"), "exit 0") << length.count() << " ms";
    }
}

// Recorded in fragments, kept as one plain file with nothing beside it, which FFmpeg reads whole.
TEST_F(X11RecordingTest, StoppedRecordingIsOnePlainFile)
{
    auto reply = record_a_backdrop(600ms);
    ASSERT_EQ(reply.at("status"), "ready");
    auto id = reply.at("id").get<std::string>();
    auto folder = root() / (id + ".tovrenic");
    auto boxes = test::top_level_boxes(folder / "screen.mp4");
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
    EXPECT_FALSE(fs::exists(folder / "screen.mp4.rewrite.tmp-write"));
    EXPECT_EQ(ffmpeg_complaints(folder / "screen.mp4"), "exit 0");
    EXPECT_FALSE(decode(folder / "screen.mp4").frames.empty());
    EXPECT_EQ(test::ffprobe(folder / "screen.mp4")["streams"].size(), 2u);
}

// On a disk without room for the rewrite the stop keeps the recording as it was written, and says so.
TEST_F(X11RecordingTest, AStopWithoutRoomForTheRewriteKeepsTheRecordingAsWritten)
{
    SmallDisk disk(root());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    auto reply = record_a_backdrop(1500ms);
    auto id = reply.at("id").get<std::string>();
    EXPECT_EQ(reply.at("status"), "ready");
    auto recorded_ms = reply.at("durationMs").get<uint64_t>();
    EXPECT_NEAR(double(recorded_ms), 1500.0, 400.0);
    expect_kept_as_written(library::list_projects(library()), root() / (id + ".tovrenic") / "screen.mp4",
        recorded_ms, id);
    EXPECT_EQ(test::ffprobe(root() / (id + ".tovrenic") / "screen.mp4")["streams"].size(), 2u);
}

TEST_F(X11RecordingTest, OwnWindowsArePaintedOverWithWhatLiesBeneath)
{
    int event_base = 0;
    int error_base = 0;
    if (!XCompositeQueryExtension(m_client.display(), &event_base, &error_base))
        GTEST_SKIP() << "the X server has no Composite extension";
    auto [x, y] = open_backdrop(0xCC3333, 300, 200);
    open_backdrop(0x33CC33, 120, 80, true, 40, 40);
    StartOptions options;
    options.source = area_at(x, y, 200, 140);
    options.microphone = false;
    Recorder recorder;
    start_recording(library(), recorder, options);
    std::this_thread::sleep_for(600ms);
    auto reply = stop_recording(library(), recorder);
    auto media = decode(root() / (reply.at("id").get<std::string>() + ".tovrenic") / "screen.mp4");
    ASSERT_FALSE(media.frames.empty());
    for (auto [px, py] : { std::pair { 100u, 80u }, std::pair { 180u, 120u } }) {
        auto pixel = media.frames.back().at(px, py);
        EXPECT_NEAR(pixel.red, 0xCC, 24) << px << "," << py << ": the backdrop, not our window";
        EXPECT_NEAR(pixel.green, 0x33, 24) << px << "," << py;
    }
}

TEST_F(X11RecordingTest, AWindowClosedBeforeTheStartLeavesNoProject)
{
    TestWindowSpec spec;
    spec.x = m_left;
    spec.y = m_top;
    Window window = m_client.open(spec);
    m_client.close(window);
    StartOptions options;
    platform::CaptureSource source;
    source.kind = platform::CaptureSource::Kind::Window;
    source.window_id = platform::WindowId(window);
    options.source = source;
    Recorder recorder;
    EXPECT_EQ(error_of([&] { start_recording(library(), recorder, options); }),
        "That window is no longer open. Choose it again.");
    EXPECT_EQ(project_count(), 0u);
}

TEST_F(X11RecordingTest, AWindowRecordingFollowsTheWindow)
{
    TestWindowSpec spec;
    spec.x = m_left;
    spec.y = m_top;
    spec.width = 201;
    spec.height = 151;
    spec.colour = 0x33CC33;
    Window window = m_client.open(spec);
    ASSERT_TRUE(wait_until([&] { return platform::window_frame_bounds(platform::WindowId(window)).has_value(); }));
    ASSERT_TRUE(wait_until([&] { return managed_and_shown(m_client.display(), window, spec.colour); }));
    StartOptions options;
    platform::CaptureSource source;
    source.kind = platform::CaptureSource::Kind::Window;
    source.window_id = platform::WindowId(window);
    options.source = source;
    options.microphone = false;
    Recorder recorder;
    start_recording(library(), recorder, options);
    std::this_thread::sleep_for(500ms);
    auto reply = stop_recording(library(), recorder);
    auto width = reply.at("width").get<uint32_t>();
    auto height = reply.at("height").get<uint32_t>();
    EXPECT_EQ(width % 2, 0u);
    EXPECT_EQ(height % 2, 0u);
    EXPECT_GE(width, 200u);
    auto screen = root() / (reply.at("id").get<std::string>() + ".tovrenic") / "screen.mp4";
    auto media = decode(screen);
    ASSERT_FALSE(media.frames.empty());
    // Neither microphone nor system sound was asked for: the file carries no sound track.
    EXPECT_FALSE(platform::open_media_reader(screen)->has_audio());
    auto pixel = media.frames.back().at(width / 2, height / 2);
    EXPECT_NEAR(pixel.green, 0xCC, 24);
    EXPECT_NEAR(pixel.red, 0x33, 24);
}

// The child half of the tests below: a GTK window of another process that paints itself in one
// colour with cairo (not with a server background), titled and placed as its parent asks.
TEST_F(X11RecordingTest, PaintedChild)
{
    const char* colour = std::getenv("TOVRENIC_PAINTED_COLOUR");
    if (!colour)
        GTEST_SKIP() << "runs only as the child of the painted-window tests";
    unsigned long rgb = std::stoul(colour, nullptr, 16);
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::getenv("TOVRENIC_PAINTED_TITLE"));
    gtk_window_move(GTK_WINDOW(window), m_left, m_top);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cairo, gpointer data) -> gboolean {
        auto rgb = reinterpret_cast<uintptr_t>(data);
        cairo_set_source_rgb(cairo, double((rgb >> 16) & 0xFF) / 255, double((rgb >> 8) & 0xFF) / 255,
            double(rgb & 0xFF) / 255);
        cairo_paint(cairo);
        return TRUE;
    }),
        reinterpret_cast<gpointer>(uintptr_t(rgb)));
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(window);
    gtk_main();
}

// A painted GTK window of another process; answers its client window once it is on the screen.
class PaintedWindow {
public:
    PaintedWindow(const std::string& title, unsigned long colour)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%06lx", colour);
            ::setenv("TOVRENIC_PAINTED_COLOUR", hex, 1);
            ::setenv("TOVRENIC_PAINTED_TITLE", title.c_str(), 1);
            ::execl("/proc/self/exe", "recording-tests", "--gtest_filter=X11RecordingTest.PaintedChild", nullptr);
            ::_exit(127);
        }
        std::string command = "timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$' | head -n 1";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            unsigned long id = 0;
            if (std::fscanf(pipe, "%lu", &id) == 1)
                m_window = Window(id);
            ::pclose(pipe);
        }
        wait_until_shown(colour);
    }
    ~PaintedWindow()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

    Window window() const { return m_window; }
    // Holds its program still (it repaints nothing) and lets it go on.
    void hold() const { ::kill(m_pid, SIGSTOP); }
    void release() const { ::kill(m_pid, SIGCONT); }

private:
    // Placed by the window manager and painted: the screen shows the colour in the window's middle.
    void wait_until_shown(unsigned long colour) const
    {
        if (m_window == None)
            return;
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        // A long bound: a busy machine may take many seconds to place and paint a window.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            XWindowAttributes attributes;
            int x = 0;
            int y = 0;
            Window child = 0;
            if (XGetWindowAttributes(display, m_window, &attributes) && attributes.map_state == IsViewable
                && XTranslateCoordinates(display, m_window, DefaultRootWindow(display), attributes.width / 2,
                    attributes.height / 2, &x, &y, &child)) {
                if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
                    auto pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
                    XDestroyImage(image);
                    if (pixel == colour)
                        break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        XCloseDisplay(display);
    }

    pid_t m_pid = -1;
    Window m_window = None;
};

TEST_F(X11RecordingTest, AWindowRecordingHoldsOnlyThatWindowAndKeepsItsLastFrameWhileMinimised)
{
    PaintedWindow painted("Painted window", 0xCC3333);
    ASSERT_NE(painted.window(), Window(None));
    auto frame = platform::window_frame_bounds(platform::WindowId(painted.window()));
    ASSERT_TRUE(frame.has_value());
    // Another program's window over the right half of the recorded one, opened after it: on top.
    open_backdrop(0x33CC33, 300, 400, false, 150, -60);

    StartOptions options;
    platform::CaptureSource source;
    source.kind = platform::CaptureSource::Kind::Window;
    source.window_id = platform::WindowId(painted.window());
    options.source = source;
    options.microphone = false;
    Recorder recorder;
    // Its program is held still as the recording starts, so the part the other window covered is
    // repainted only later; until then the window's own picture holds the other window there.
    painted.hold();
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        painted.release();
    });
    auto id = start_recording(library(), recorder, options).at("id").get<std::string>();
    release.join();
    auto screen = root() / (id + ".tovrenic") / "screen.mp4";
    // Frames of the window on the screen are in the file before it is minimised.
    ASSERT_TRUE(wait_until_written(screen, [](const DecodedRecording& so_far) { return so_far.frames.size() > 10; }));
    XIconifyWindow(m_client.display(), painted.window(), DefaultScreen(m_client.display()));
    XFlush(m_client.display());
    ASSERT_TRUE(wait_until([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_client.display(), painted.window(), &attributes)
            && attributes.map_state != IsViewable;
    }));
    // The recorded time runs ahead of the file's video time, which starts with the first frame.
    auto minimised_ms = elapsed_ms(recorder);
    ASSERT_TRUE(wait_until_written(screen, [&](const DecodedRecording& so_far) {
        return !so_far.frames.empty() && so_far.frames.back().ms > minimised_ms + 500;
    }));
    auto reply = stop_recording(library(), recorder);
    auto width = reply.at("width").get<uint32_t>();
    auto height = reply.at("height").get<uint32_t>();
    auto media = decode(screen);
    ASSERT_GT(media.frames.size(), 10u);
    ASSERT_GT(media.frames.back().ms, minimised_ms + 500) << "the last frame was written while minimised";
    // Left half (uncovered), right half (under the other window), from the first frame to the last
    // one, which was written while the window was minimised.
    for (size_t i : { size_t(0), media.frames.size() / 2, media.frames.size() - 1 }) {
        for (uint32_t x : { width / 4, width * 3 / 4 }) {
            auto pixel = media.frames[i].at(x, height * 2 / 3);
            EXPECT_NEAR(pixel.red, 0xCC, 24) << "frame " << i << " x " << x;
            EXPECT_NEAR(pixel.green, 0x33, 24) << "frame " << i << " x " << x;
        }
    }
}

TEST_F(X11RecordingTest, OwnWindowsShowWhatAnotherProgramPaintedBeneathFromTheFirstFrameAndSoonAfterTheyOpen)
{
    int event_base = 0;
    int error_base = 0;
    if (!XCompositeQueryExtension(m_client.display(), &event_base, &error_base))
        GTEST_SKIP() << "the X server has no Composite extension";
    PaintedWindow painted("Painted beneath", 0xCC3333);
    ASSERT_NE(painted.window(), Window(None));
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(
        m_client.display(), painted.window(), DefaultRootWindow(m_client.display()), 0, 0, &x, &y, &child);
    // One of our windows before the start over the left part, another one over the right opened once
    // the recording has written frames.
    auto first = open_backdrop(0x33CC33, 60, 60, true, x - m_left + 20, y - m_top + 40);
    StartOptions options;
    options.source = area_at(x, y, 240, 160);
    options.microphone = false;
    Recorder recorder;
    auto id = start_recording(library(), recorder, options).at("id").get<std::string>();
    auto screen = root() / (id + ".tovrenic") / "screen.mp4";
    ASSERT_TRUE(wait_until_written(screen, [](const DecodedRecording& so_far) { return !so_far.frames.empty(); }));
    auto second = open_backdrop(0x3333CC, 60, 60, true, x - m_left + 150, y - m_top + 40);
    // From a second of recorded time after the window is on the screen, the recording no longer shows
    // it; the recorded time runs ahead of the file's video time.
    auto hidden_from_ms = elapsed_ms(recorder) + 1000;
    auto frames_from = [&](const DecodedRecording& media) {
        return std::count_if(media.frames.begin(), media.frames.end(),
            [&](const DecodedRecording::Frame& frame) { return frame.ms >= hidden_from_ms; });
    };
    ASSERT_TRUE(wait_until_written(screen, [&](const DecodedRecording& so_far) { return frames_from(so_far) > 10; }));
    stop_recording(library(), recorder);
    auto media = decode(screen);
    ASSERT_FALSE(media.frames.empty());
    auto is_painted = [](const Pixel& pixel) { return std::abs(pixel.red - 0xCC) < 24 && std::abs(pixel.green - 0x33) < 24; };
    auto inside = [&](std::pair<int, int> at) { return std::pair { uint32_t(at.first - x + 30), uint32_t(at.second - y + 30) }; };
    auto [fx, fy] = inside(first);
    auto [sx, sy] = inside(second);
    EXPECT_TRUE(is_painted(media.frames.front().at(fx, fy))) << "the first frame, under the window opened before";
    size_t checked = 0;
    for (const auto& frame : media.frames) {
        EXPECT_TRUE(is_painted(frame.at(fx, fy))) << "at " << frame.ms << " ms";
        if (frame.ms < hidden_from_ms)
            continue;
        ++checked;
        EXPECT_TRUE(is_painted(frame.at(sx, sy)))
            << "under the window opened during the recording, at " << frame.ms << " ms";
    }
    EXPECT_GT(checked, 10u);
}

TEST_F(X11RecordingTest, ShortcutsPressedDuringARecordingAreLoggedInKeysJson)
{
    open_backdrop(0x808080);
    StartOptions options;
    options.source = area_at(m_left, m_top, 160, 120);
    options.microphone = false;
    Recorder recorder;
    KeystrokeSettings settings { CaptureMode::Shortcuts, { KeyTheme::Light, KeySize::Small, KeyPosition::Top } };
    auto id = start_recording(library(), recorder, options, settings).at("id").get<std::string>();
    run("xdotool key --delay 30 a ctrl+s ctrl+shift+s Return");
    EXPECT_TRUE(wait_until([&] { return key_presses_handled(recorder) == 4; }))
        << key_presses_handled(recorder) << " presses handled";
    auto reply = stop_recording(library(), recorder);

    ASSERT_EQ(reply.at("files").at("keys"), "keys.json");
    auto keys = read_json(root() / (id + ".tovrenic") / "keys.json");
    EXPECT_EQ(keys.at("version"), 1);
    EXPECT_EQ(keys.at("capture"), "shortcuts");
    EXPECT_EQ(keys.at("style").at("position"), "top");
    ASSERT_EQ(keys.at("events").size(), 2u) << keys.dump();
    EXPECT_EQ(keys.at("events")[0].at("label"), "Ctrl+S");
    EXPECT_EQ(keys.at("events")[0].at("kind"), "shortcut");
    EXPECT_EQ(keys.at("events")[1].at("label"), "Ctrl+Shift+S");
    EXPECT_LE(keys.at("events")[1].at("tMs").get<uint64_t>(), reply.at("durationMs").get<uint64_t>() + 1000);
    EXPECT_TRUE(keys.at("secureInput").empty());
}

// The child half of the test below: a window of another program with a text field, which has the
// focus, and a password field, shown until it is killed.
TEST_F(X11RecordingTest, EntriesChild)
{
    if (!std::getenv("TOVRENIC_ENTRY_CHILD"))
        GTEST_SKIP() << "runs only as the child of TypingIntoAPasswordFieldIsNotLogged";
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Key log entries");
    gtk_window_move(GTK_WINDOW(window), m_left, m_top);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* plain = gtk_entry_new();
    GtkWidget* secret = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
    gtk_container_add(GTK_CONTAINER(box), plain);
    gtk_container_add(GTK_CONTAINER(box), secret);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(plain);
    gtk_main();
}

TEST_F(X11RecordingTest, TypingIntoAPasswordFieldIsNotLogged)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TOVRENIC_ENTRY_CHILD", "1", 1);
        ::execl("/proc/self/exe", "recording-tests", "--gtest_filter=X11RecordingTest.EntriesChild", nullptr);
        ::_exit(127);
    }
    struct Child {
        pid_t pid;
        ~Child()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } entries { child };
    run("xdotool search --sync --name 'Key log entries' windowactivate --sync");
    // The accessibility service knows which field has the focus, as the key log will ask it.
    auto focus = platform::make_focus_inspector();
    auto focus_becomes = [&](platform::FocusedField field) {
        return wait_until([&] { return focus->focused_field() == field; });
    };
    ASSERT_TRUE(focus_becomes(platform::FocusedField::NotPassword));

    StartOptions options;
    options.source = area_at(m_left, m_top, 160, 120);
    options.microphone = false;
    Recorder recorder;
    auto id = start_recording(library(), recorder, options, KeystrokeSettings { CaptureMode::All, {} })
                  .at("id")
                  .get<std::string>();
    // Each press is handled, asking where the focus is, before the focus moves on.
    auto handled = [&](uint64_t presses) {
        return wait_until([&] { return key_presses_handled(recorder) == presses; });
    };
    run("xdotool type --delay 80 ab");
    ASSERT_TRUE(handled(2));
    run("xdotool key --delay 80 Tab");
    ASSERT_TRUE(focus_becomes(platform::FocusedField::Password));
    ASSERT_TRUE(handled(3));
    run("xdotool type --delay 80 pw");
    ASSERT_TRUE(handled(5));
    run("xdotool key --delay 80 shift+Tab");
    ASSERT_TRUE(focus_becomes(platform::FocusedField::NotPassword));
    ASSERT_TRUE(handled(6));
    run("xdotool type --delay 80 c");
    EXPECT_TRUE(wait_until([&] { return key_presses_handled(recorder) == 7; }))
        << key_presses_handled(recorder) << " presses handled";
    auto reply = stop_recording(library(), recorder);

    ASSERT_EQ(reply.at("files").at("keys"), "keys.json");
    auto keys = read_json(root() / (id + ".tovrenic") / "keys.json");
    std::vector<std::string> typed;
    for (const auto& event : keys.at("events")) {
        if (event.at("kind") == "text")
            typed.push_back(event.at("label").get<std::string>());
    }
    EXPECT_EQ(typed, (std::vector<std::string> { "a", "b", "c" })) << keys.dump();
    ASSERT_EQ(keys.at("secureInput").size(), 1u) << keys.dump();
    EXPECT_LT(keys.at("secureInput")[0][0].get<uint64_t>(), keys.at("secureInput")[0][1].get<uint64_t>());
}

// The child half of the killed-recording tests: records until it is killed.
TEST_F(X11RecordingTest, KilledChild)
{
    const char* target = std::getenv("TOVRENIC_KILLED_LIBRARY");
    if (!target)
        GTEST_SKIP() << "runs only as the child of a test that kills it";
    library::Library killed { fs::path(target) };
    Recorder recorder;
    StartOptions options;
    options.source = area_at(m_left, m_top, 160, 120);
    auto id = start_recording(killed, recorder, options).at("id").get<std::string>();
    // Killed once a fragment with frames has reached the file.
    auto screen = killed.root() / (id + ".tovrenic") / "screen.mp4";
    wait_until_written(screen, [](const DecodedRecording& so_far) { return !so_far.frames.empty(); });
    ::kill(::getpid(), SIGKILL);
}

// A recording killed while it runs, or during its stop once the stop has stopped the screen
// capture: its file plays as it is, and the next start gives it the plain file a stop gives,
// keeping every whole fragment, and the last seconds of a stopped capture too.
TEST_F(X11RecordingTest, AKilledRecordingLeavesAPlayableFileThatTheNextStartMakesPlain)
{
    struct Case {
        const char* child;
        uint64_t at_least_ms;
    };
    const Case cases[] {
        { "KilledChild", 0 },
        // Whole fragments alone would end at 4 s.
        { "KilledDuringStopChild", 4400 },
    };
    open_backdrop(0x3366CC);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.child);
        auto folder = killed_child(c.child);
        ASSERT_TRUE(folder) << "one project left by the killed recording";
        auto probe = platform::probe_video_file(*folder / "screen.mp4");
        ASSERT_TRUE(probe.has_value()) << "a cut-off recording still plays";
        EXPECT_GT(probe->duration_ms, 0u);
        EXPECT_EQ(probe->width, 160u);

        library::repair_projects(library(), library::screen_file_has_video);
        EXPECT_EQ(project(folder->stem().string()).status, "ready");
        expect_plain_recording(*folder / "screen.mp4");
        auto repaired = platform::probe_video_file(*folder / "screen.mp4");
        ASSERT_TRUE(repaired.has_value());
        EXPECT_GE(repaired->duration_ms + 100, probe->duration_ms);
        EXPECT_GE(repaired->duration_ms, c.at_least_ms);
        fs::remove_all(*folder);
    }
}

// The next start keeps a recording cut off by a kill as it was written when the disk has no room
// for its rewrite, and says so.
TEST_F(X11RecordingTest, AKilledRecordingWithoutRoomForTheRewriteIsKeptAsWritten)
{
    SmallDisk disk(root());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    open_backdrop(0x3366CC);
    auto killed = killed_child("KilledChild");
    ASSERT_TRUE(killed) << "one project left by the killed recording";
    auto folder = *killed;
    auto cut_off = platform::probe_video_file(folder / "screen.mp4");
    ASSERT_TRUE(cut_off.has_value());
    auto size = fs::file_size(folder / "screen.mp4");

    library::repair_projects(library(), library::screen_file_has_video);

    EXPECT_EQ(fs::file_size(folder / "screen.mp4"), size);
    expect_kept_as_written(library::list_projects(library()), folder / "screen.mp4", cut_off->duration_ms,
        folder.stem().string());
}

// The child half of a killed-recording test: records for 4.6 s in fragments of 2 s and stops, killed once
// the stop has stopped the screen capture.
TEST_F(X11RecordingTest, KilledDuringStopChild)
{
    const char* target = std::getenv("TOVRENIC_KILLED_LIBRARY");
    if (!target)
        GTEST_SKIP() << "runs only as the child of AKilledRecordingLeavesAPlayableFileThatTheNextStartMakesPlain";
    library::Library killed { fs::path(target) };
    Recorder recorder;
    StartOptions options;
    options.source = area_at(m_left, m_top, 160, 120);
    start_recording(killed, recorder, options);
    std::this_thread::sleep_for(4600ms);
    core::set_step_hook([](std::string_view step) {
        if (step == "recording: capture stopped")
            ::kill(::getpid(), SIGKILL);
    });
    stop_recording(killed, recorder);
}

}
