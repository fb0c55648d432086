// Recording a changing X screen at 720p30, 1080p60 and 4K30 (each TOVRENIC_BENCH_SECONDS, 10 s by
// default), each next to ffmpeg's x11grab recording the same rectangle at the same frame rate with the
// same encoder settings (libx264 High, veryfast, the recorder's bitrate, 2 s key frames, no B-frames,
// fragmented MP4). Prints one line per figure: our CPU over x11grab's, the frames missing from each
// file's time line, the pictures each repeated because the screen was not read in time, and peak
// memory. `--only <name>` runs one size, `--label <text>` names the run (bench/recording.sh runs
// 1080p60 once more on two CPUs), `--gap-runs <n>` counts the gaps in n recordings of 600 frames. Needs an X server it may paint over: bench/recording.sh starts one.

#include "platform/capture_target.h"
#include "platform/display.h"
#include "recording/recorder_thread.h"
#include "recording/video_settings.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tovrenic;
namespace fs = std::filesystem;

namespace {

// One recording's result, filled by record_ours or record_ffmpeg and compared by report. It starts
// out zeroed with `ok` false, so an early return already reads as a failed recording.
struct Figures {
    size_t frames = 0;
    size_t missing = 0;
    // Where the time line lacks frames: the time of the frame before each gap.
    std::vector<double> gaps;
    // Pictures written again because no newer one was read in time (x11grab: its duplicated frames).
    uint64_t repeated = 0;
    // What the CPU time is divided by: for ours the wall time from the ready message to the end of
    // the recorder thread, for ffmpeg the length it was asked for.
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_mib = 0;
    bool ok = false;
};

struct Size {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
};

constexpr Size kSizes[] = { { "720p30", 1280, 720, 30 }, { "1080p60", 1920, 1080, 60 }, { "4K30", 3840, 2160, 30 } };

// Adds user and system time: 1 s 500000 us of the one and 0 s 250000 us of the other give 1.75.
double cpu_of(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A full-screen window repainted 30 times a second: a block sliding across a gradient of stripes
// and a patch of changing noise, until the process is killed.
[[noreturn]] void animate(int width, int height)
{
    // This runs in a forked child, which needs an X connection of its own: on an inherited one the
    // requests of both processes would mix.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        _exit(1);
    // Override-redirect keeps a window manager from moving or framing the window, so it covers the
    // screen from 0,0.
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    uint32_t seed = 1;
    for (int frame = 0;; ++frame) {
        for (int stripe = 0; stripe < 16; ++stripe) {
            XSetForeground(display, gc, 0x101010u * unsigned(stripe));
            // The extra row covers what integer division loses. At height 1080 a stripe is 67 + 1
            // rows high, and the last starts at 15 * 1080 / 16 = 1012 and ends at 1080.
            XFillRectangle(display, window, gc, 0, stripe * height / 16, unsigned(width), unsigned(height / 16 + 1));
        }
        XSetForeground(display, gc, 0xF0F0F0);
        // The modulus needs a screen wider than 640 pixels and sends the block back before it
        // passes the right edge: at 1920 wide, frame 107 is at 1284 % 1280 = 4.
        XFillRectangle(display, window, gc, (frame * 12) % (width - 640), 200, 640, 400);
        for (int i = 0; i < 400; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, and 0, 1 and 2 paint dark, so about 3 in 16 marks
            // are dark.
            XSetForeground(display, gc, (seed >> 28) < 3 ? 0x202020 : 0xFFFFFF);
            XFillRectangle(display, window, gc, 1200 + int(seed % 400), 600 + int((seed >> 9) % 240), 8, 12);
        }
        // Waits until the server has handled the whole frame, so that requests cannot pile up.
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

// Runs a shell command and returns its standard output. The exit status is dropped, so a command
// that cannot run gives empty text, which the callers count as no frames or as 0.
std::string output_of(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, count);
        pclose(pipe);
    }
    return text;
}

// Frames in the file, and frames its time line lacks: gaps longer than one and a half intervals.
void count_frames(const fs::path& file, uint32_t fps, Figures& figures)
{
    // Sorting by number puts the stamps in display order, whatever order the packets are stored
    // in, so neighbours can be subtracted. The path stands in single quotes and must not contain
    // one.
    auto times = output_of("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '"
        + file.string() + "' | sort -g");
    std::vector<double> stamps;
    size_t start = 0;
    while (start < times.size()) {
        size_t end = times.find('\n', start);
        if (end == std::string::npos)
            end = times.size();
        if (end > start)
            stamps.push_back(std::atof(times.substr(start, end - start).c_str()));
        start = end + 1;
    }
    figures.frames = stamps.size();
    double interval = 1.0 / fps;
    for (size_t i = 1; i < stamps.size(); ++i) {
        double gap = stamps[i] - stamps[i - 1];
        // Half an interval of slack absorbs rounded or slightly uneven stamps. At 30 fps a gap of
        // 0.040 s passes, while 0.100 s is three intervals and counts as 2 missing frames.
        if (gap > 1.5 * interval) {
            figures.missing += size_t(std::lround(gap / interval)) - 1;
            figures.gaps.push_back(stamps[i - 1]);
        }
    }
}

// Runs the recorder on a thread of this process, waits until it reports ready, lets it record for
// `seconds`, then stops and joins it before reading the result. If it did not start or gave no
// `video_zero`, the reason is printed and `ok` stays false.
Figures record_ours(const fs::path& folder, double seconds, const platform::MonitorRecord& monitor, const Size& size)
{
    platform::CaptureTarget target;
    target.monitor = monitor;
    target.output_width = size.width;
    target.output_height = size.height;
    target.logical_rect = { 0, 0, double(size.width), double(size.height) };
    // A smaller size is cut from the monitor's top left corner. main skips sizes larger than the
    // monitor, so the crop lies within it.
    if (size.width != uint32_t(monitor.width()) || size.height != uint32_t(monitor.height()))
        target.crop = platform::CropRect { 0, 0, size.width, size.height };
    recording::RecorderJob job;
    job.target = target;
    job.screen_path = folder / "ours.mp4";
    job.microphone = false;
    job.fps = size.fps;
    recording::FrameCounts counts;
    // Writes to a local that is read after the join, once the recorder thread has ended.
    job.frames_counted = [&](const recording::FrameCounts& counted, uint64_t) { counts = counted; };
    auto ready = std::make_shared<recording::ReadyChannel>();
    auto control = std::make_shared<recording::ControlChannel>();
    auto paused = std::make_shared<std::atomic<bool>>(false);

    rusage before {};
    // RUSAGE_SELF covers all threads of this process but not the child that paints the screen. The
    // difference of two readings leaves out earlier recordings.
    getrusage(RUSAGE_SELF, &before);
    recording::RecorderResult result;
    std::thread recorder([&] { result = recording::run_screen_recorder(job, ready, control, paused); });
    auto message = ready->receive();
    auto started = std::chrono::steady_clock::now();
    if (message && !message->failure)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Sent before the join, also after a failed start, so that the join does not wait for a
    // recorder that was never told to end.
    control->send(recording::RecorderControl::Stop);
    recorder.join();
    auto ended = std::chrono::steady_clock::now();
    rusage after {};
    getrusage(RUSAGE_SELF, &after);

    Figures figures;
    if (!message || message->failure || !result.video_zero) {
        std::printf("recording bench: our recording failed: %s\n",
            message && message->failure ? message->failure->c_str() : result.error.c_str());
        return figures;
    }
    figures.ok = true;
    figures.seconds = std::chrono::duration<double>(ended - started).count();
    figures.cpu_seconds = cpu_of(after) - cpu_of(before);
    figures.peak_mib = double(after.ru_maxrss) / 1024.0;
    figures.repeated = counts.repeated;
    count_frames(job.screen_path, size.fps, figures);
    return figures;
}

// The last value of `key=` in ffmpeg's progress file.
uint64_t progress_value(const fs::path& file, const std::string& key)
{
    // ffmpeg adds a block of values at each update, so the last line with the key holds the final
    // count. Without such a line the result is 0.
    auto text = output_of("grep '^" + key + "=' '" + file.string() + "' | tail -n 1");
    auto at = text.find('=');
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 1, nullptr, 10);
}

// Runs ffmpeg as a child process, so that wait4 gives its CPU time and peak memory apart from
// ours.
Figures record_ffmpeg(const fs::path& folder, double seconds, const platform::MonitorRecord& monitor, const Size& size)
{
    auto file = folder / "x11grab.mp4";
    auto progress = folder / "x11grab.progress";
    uint32_t width = size.width;
    uint32_t height = size.height;
    uint32_t fps = size.fps;
    // x11grab takes the top left corner after the display: `:5` with a monitor at 1920,0 becomes
    // `:5+1920,0`. main has checked that DISPLAY is set.
    std::string display = std::string(std::getenv("DISPLAY")) + "+" + std::to_string(monitor.left) + ","
        + std::to_string(monitor.top);
    std::vector<std::string> arguments { "ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-framerate",
        std::to_string(fps), "-video_size", std::to_string(width) + "x" + std::to_string(height), "-draw_mouse", "1",
        "-i", display, "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
        "-b:v", std::to_string(recording::recording_bitrate(width, height, fps)), "-g", std::to_string(fps * 2),
        "-bf", "0", "-pix_fmt", "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
        "-progress", progress.string(), file.string() };
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // exec. Building them before the fork leaves the child nothing to do but exec.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    Figures figures;
    pid_t child = fork();
    if (child == 0) {
        execvp("ffmpeg", argv.data());
        // Reached when ffmpeg could not be started. _exit skips the exit handlers and stream
        // buffers copied from the parent, and 127 fails the status check below.
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    figures.seconds = seconds;
    figures.cpu_seconds = cpu_of(usage);
    figures.peak_mib = double(usage.ru_maxrss) / 1024.0;
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    figures.repeated = progress_value(progress, "dup_frames") + progress_value(progress, "drop_frames");
    count_frames(file, fps, figures);
    return figures;
}

// A recording without frames gives 0 instead of a division by zero.
double percent(double part, double whole)
{
    return whole > 0 ? 100.0 * part / whole : 0.0;
}

// Compares CPU seconds per recorded second, so the two sides may differ in length: 5 CPU s over 10
// s is 0.50, which against 0.40 is a ratio of 1.25.
void report(const std::string& label, const Figures& ours, const Figures& theirs)
{
    double our_cpu = ours.cpu_seconds / std::max(ours.seconds, 0.001);
    double their_cpu = theirs.cpu_seconds / std::max(theirs.seconds, 0.001);
    // The frames a full time line would have: 597 in the file and 3 missing make 600, of which
    // 0.50 % were dropped.
    double our_frames = double(ours.frames + ours.missing);
    double their_frames = double(theirs.frames + theirs.missing);
    std::printf("recording %s CPU ours/x11grab (goal <= 1.00): %.2f (%.3f vs %.3f CPU s per s)\n", label.c_str(),
        their_cpu > 0 ? our_cpu / their_cpu : 0.0, our_cpu, their_cpu);
    std::printf("recording %s frames dropped (goal 0): ours %.2f %% (%zu of %.0f), x11grab %.2f %% (%zu of %.0f)\n",
        label.c_str(), percent(double(ours.missing), our_frames), ours.missing, our_frames,
        percent(double(theirs.missing), their_frames), theirs.missing, their_frames);
    if (!ours.gaps.empty()) {
        std::printf("recording %s: our frames are missing after", label.c_str());
        for (size_t i = 0; i < ours.gaps.size() && i < 8; ++i)
            std::printf(" %.2f s", ours.gaps[i]);
        std::printf("%s\n", ours.gaps.size() > 8 ? " ..." : "");
    }
    std::printf("recording %s frames repeated for want of a newer picture: ours %.2f %%, x11grab %.2f %% (its "
                "duplicated and dropped frames)\n",
        label.c_str(), percent(double(ours.repeated), our_frames), percent(double(theirs.repeated), their_frames));
    std::printf("recording %s peak memory: ours %.0f MiB, x11grab %.0f MiB\n", label.c_str(), ours.peak_mib,
        theirs.peak_mib);
}

// Gaps in the time line over `runs` recordings of 600 frames each, beside x11grab's in one
// recording of the same length.
void report_gaps(const std::string& label, int runs, const fs::path& folder, const platform::MonitorRecord& monitor,
    const Size& size)
{
    constexpr double kFrames = 600;
    // 20 s at 30 fps and 10 s at 60, whatever TOVRENIC_BENCH_SECONDS says.
    double seconds = kFrames / size.fps;
    size_t gaps = 0;
    size_t missing = 0;
    std::string per_run;
    for (int run = 0; run < runs; ++run) {
        auto ours = record_ours(folder, seconds, monitor, size);
        // A failed run ends the report without totals; record_ours has already printed why.
        if (!ours.ok)
            return;
        gaps += ours.gaps.size();
        missing += ours.missing;
        per_run += (per_run.empty() ? "" : " ") + std::to_string(ours.gaps.size());
    }
    auto theirs = record_ffmpeg(folder, seconds, monitor, size);
    std::printf("recording %s gaps in %d runs of 600 frames (goal 0): ours %zu (%zu frames; per run %s), x11grab %zu "
                "in one run\n",
        label.c_str(), runs, gaps, missing, per_run.c_str(), theirs.ok ? theirs.gaps.size() : size_t(0));
}

}

int main(int argc, char** argv)
{
    // It paints over the whole screen, so it runs only on the X server that bench/recording.sh starts.
    if (!std::getenv("DISPLAY") || !std::getenv("TOVRENIC_BENCH_TEST_SERVER")) {
        std::printf("recording bench: runs on its own X server (bench/recording.sh)\n");
        return 0;
    }
    std::string only;
    std::string label;
    int gap_runs = 0;
    // Options come in pairs of name and value. A last name without a value is not read, and an
    // unknown pair is skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--only")
            only = argv[i + 1];
        else if (std::string(argv[i]) == "--label")
            label = argv[i + 1];
        else if (std::string(argv[i]) == "--gap-runs")
            gap_runs = std::atoi(argv[i + 1]);
    }
    double seconds = std::getenv("TOVRENIC_BENCH_SECONDS") ? std::atof(std::getenv("TOVRENIC_BENCH_SECONDS")) : 10.0;
    auto monitor = platform::primary_display();
    if (!monitor) {
        std::printf("recording bench: the X server has no monitor\n");
        return 1;
    }
    // Forked before the first recorder thread starts. The child stays in animate, which does not
    // return, so it does not reach the code below.
    pid_t animator = fork();
    if (animator == 0)
        animate(monitor->width(), monitor->height());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string pattern = (fs::temp_directory_path() / "tovrenic-recording-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    fs::path folder = mkdtemp(pattern.data());
    for (const auto& size : kSizes) {
        if (!only.empty() && only != size.name)
            continue;
        std::string name = label.empty() ? size.name : label;
        if (size.width > uint32_t(monitor->width()) || size.height > uint32_t(monitor->height())) {
            std::printf("recording %s: skipped, the screen is %dx%d\n", name.c_str(), monitor->width(),
                monitor->height());
            continue;
        }
        if (gap_runs > 0) {
            report_gaps(name, gap_runs, folder, *monitor, size);
            continue;
        }
        auto ours = record_ours(folder, seconds, *monitor, size);
        auto theirs = record_ffmpeg(folder, seconds, *monitor, size);
        if (ours.ok && theirs.ok)
            report(name, ours, theirs);
        else if (!theirs.ok)
            std::printf("recording %s: ffmpeg's x11grab failed\n", name.c_str());
    }
    // The animator loops without end, so it has to be killed, and waitpid then reaps it. The loop
    // above has no return, so a failed size still leads here.
    kill(animator, SIGKILL);
    waitpid(animator, nullptr, 0);
    fs::remove_all(folder);
    return 0;
}
