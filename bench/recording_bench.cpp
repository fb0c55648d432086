// Recording the whole primary display of a changing X screen for 20 s (TOVRENIC_BENCH_SECONDS), next
// to ffmpeg's x11grab recording the same screen at the same frame rate with the same encoder settings
// (libx264 High, veryfast, the recorder's bitrate, 2 s key frames, no B-frames, fragmented MP4).
// Reports frames missing from each file's time line, CPU seconds per recorded second and peak
// memory, and our figures over ffmpeg's. Needs an X server: bench/recording.sh runs it inside the
// test services.

#include "library/library.h"
#include "platform/display.h"
#include "recording/recorder.h"
#include "recording/start_recording.h"
#include "recording/stop_recording.h"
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

struct Figures {
    size_t frames = 0;
    size_t missing = 0;
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_mib = 0;
};

double cpu_of(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A full-screen window repainted 30 times a second: a block sliding across a gradient of stripes
// and a patch of changing noise, until the process is killed.
[[noreturn]] void animate(int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        _exit(1);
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
            XFillRectangle(display, window, gc, 0, stripe * height / 16, unsigned(width), unsigned(height / 16 + 1));
        }
        XSetForeground(display, gc, 0xF0F0F0);
        XFillRectangle(display, window, gc, (frame * 12) % (width - 640), 200, 640, 400);
        for (int i = 0; i < 400; ++i) {
            seed = seed * 1664525u + 1013904223u;
            XSetForeground(display, gc, (seed >> 28) < 3 ? 0x202020 : 0xFFFFFF);
            XFillRectangle(display, window, gc, 1200 + int(seed % 400), 600 + int((seed >> 9) % 240), 8, 12);
        }
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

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
        if (gap > 1.5 * interval)
            figures.missing += size_t(std::lround(gap / interval)) - 1;
    }
}

Figures record_ours(const fs::path& folder, double seconds)
{
    library::Library library(folder / "library");
    fs::create_directories(library.root());
    recording::Recorder recorder;
    recording::StartOptions options;
    options.display_id = platform::primary_display()->id;
    options.microphone = false;

    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    auto id = recording::start_recording(library, recorder, options).at("id").get<std::string>();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto reply = recording::stop_recording(library, recorder);
    rusage after {};
    getrusage(RUSAGE_SELF, &after);

    Figures figures;
    figures.seconds = double(reply.at("durationMs").get<uint64_t>()) / 1000.0;
    figures.cpu_seconds = cpu_of(after) - cpu_of(before);
    figures.peak_mib = double(after.ru_maxrss) / 1024.0;
    auto file = library::project_dir(library, id) / "screen.mp4";
    count_frames(file, recording::recording_fps(reply.at("width"), reply.at("height")), figures);
    return figures;
}

Figures record_ffmpeg(const fs::path& folder, double seconds, const platform::MonitorRecord& monitor, uint32_t fps)
{
    auto file = folder / "x11grab.mp4";
    uint32_t width = uint32_t(monitor.width()) & ~1u;
    uint32_t height = uint32_t(monitor.height()) & ~1u;
    std::string display = std::string(std::getenv("DISPLAY")) + "+" + std::to_string(monitor.left) + ","
        + std::to_string(monitor.top);
    std::vector<std::string> arguments { "ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-framerate",
        std::to_string(fps), "-video_size", std::to_string(width) + "x" + std::to_string(height), "-draw_mouse", "1",
        "-i", display, "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
        "-b:v", std::to_string(recording::recording_bitrate(width, height, fps)), "-g", std::to_string(fps * 2),
        "-bf", "0", "-pix_fmt", "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
        file.string() };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    Figures figures;
    pid_t child = fork();
    if (child == 0) {
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    figures.seconds = seconds;
    figures.cpu_seconds = cpu_of(usage);
    figures.peak_mib = double(usage.ru_maxrss) / 1024.0;
    count_frames(file, fps, figures);
    return figures;
}

void print_row(const char* name, double ours, double theirs, const char* format)
{
    std::printf("  %-28s", name);
    std::printf(format, ours);
    std::printf(format, theirs);
    if (theirs > 0)
        std::printf("%12.2f", ours / theirs);
    std::printf("\n");
}

}

int main()
{
    // It paints over the whole screen, so it runs only on the test server that bench/recording.sh starts.
    if (!std::getenv("DISPLAY") || !std::getenv("TOVRENIC_BENCH_TEST_SERVER")) {
        std::printf("recording bench: runs inside the test services (bench/recording.sh)\n");
        return 0;
    }
    double seconds = std::getenv("TOVRENIC_BENCH_SECONDS") ? std::atof(std::getenv("TOVRENIC_BENCH_SECONDS")) : 20.0;
    auto monitor = platform::primary_display();
    if (!monitor) {
        std::printf("recording bench: the X server has no monitor\n");
        return 1;
    }
    pid_t animator = fork();
    if (animator == 0)
        animate(monitor->width(), monitor->height());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string pattern = (fs::temp_directory_path() / "tovrenic-recording-bench-XXXXXX").string();
    fs::path folder = mkdtemp(pattern.data());
    uint32_t fps = recording::recording_fps(uint32_t(monitor->width()), uint32_t(monitor->height()));
    auto ours = record_ours(folder, seconds);
    auto theirs = record_ffmpeg(folder, seconds, *monitor, fps);
    kill(animator, SIGKILL);
    waitpid(animator, nullptr, 0);
    fs::remove_all(folder);

    std::printf("recording %dx%d at %u fps for %.0f s of a changing screen\n", monitor->width(), monitor->height(), fps,
        seconds);
    std::printf("  %-28s%12s%12s%12s\n", "", "ours", "x11grab", "ours/theirs");
    print_row("frames in the file", double(ours.frames), double(theirs.frames), "%12.0f");
    print_row("frames missing (goal 0)", double(ours.missing), double(theirs.missing), "%12.0f");
    print_row("CPU s per recorded s", ours.cpu_seconds / std::max(ours.seconds, 0.001),
        theirs.cpu_seconds / std::max(theirs.seconds, 0.001), "%12.3f");
    print_row("peak memory (MiB)", ours.peak_mib, theirs.peak_mib, "%12.1f");
    return 0;
}
