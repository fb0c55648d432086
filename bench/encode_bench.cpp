// Encoding 1080p30 screen-like frames through the MP4 writer, next to the ffmpeg command encoding
// the same raw frames with the same settings (libx264 High, veryfast, the recorder's bitrate,
// 2 s key frames, BT.709 4:2:0). Reports speed as a multiple of real time, CPU seconds per
// recorded second, and our figures over ffmpeg's.

#include "platform/media_writer.h"
#include "recording/video_settings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace tovrenic;

namespace {

// One FrameSource draws the pictures on demand, and both encoders ask it for the same indexes, so
// each gets the same bytes. Each encoder run starts its clock and CPU reading, feeds all frames,
// closes its output, then returns time, CPU and file size as a Run and deletes the file. Drawing
// the frames falls inside both measurements. The benchmark runs the two in turn and builds its
// counters from the last pair.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kFps = 30;
constexpr int kSeconds = 4;
constexpr int kFrames = kSeconds * kFps;

// A desktop-like picture: a still gradient, a window sliding across it and a patch of changing
// "text" noise, so the encoder sees both static and moving content.
class FrameSource {
public:
    FrameSource()
        : m_background(size_t(kWidth) * kHeight * 4)
        , m_frame(m_background.size())
    {
        // Bytes are stored blue, green, red, alpha. The blue and green ramps reach at most 254
        // (1919 * 255 / 1920), and red stays within 128 to 191.
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint8_t* pixel = &m_background[(size_t(y) * kWidth + x) * 4];
                pixel[0] = uint8_t(x * 255 / kWidth);
                pixel[1] = uint8_t(y * 255 / kHeight);
                pixel[2] = uint8_t(128 + (x ^ y) % 64);
                pixel[3] = 255;
            }
        }
    }

    // The picture depends on the index alone, so a repeated index gives an identical frame. The
    // returned reference is to the one shared buffer, which the next call overwrites.
    const std::vector<uint8_t>& frame(int index)
    {
        m_frame = m_background;
        // The window moves 12 pixels a frame and wraps after 100 frames: index 99 puts its left
        // edge at 1228, index 100 back at 40. Its right edge gets no further than 1868, inside the
        // 1920 width.
        fill(40 + (index * 12) % 1200, 200, 640, 400, [](uint32_t, uint32_t) { return 0xF0F0F0u; });
        uint32_t seed = uint32_t(index) * 2654435761u;
        // Seeding from the index makes the noise differ between frames yet repeat for both
        // encoders. The top four bits give 0 to 15, so about 3 pixels in 16 come out dark.
        fill(1300, 600, 400, 240, [&](uint32_t, uint32_t) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 28) < 3 ? 0x202020u : 0xFFFFFFu;
        });
        return m_frame;
    }

private:
    // Nothing is clipped, so the rectangle must lie wholly inside the frame. Pixels are visited
    // row by row, left to right, an order the noise callback relies on because it carries its seed
    // from call to call. Alpha keeps the background's 255.
    template<typename Colour> void fill(uint32_t left, uint32_t top, uint32_t width, uint32_t height, Colour colour)
    {
        for (uint32_t y = top; y < top + height; ++y) {
            for (uint32_t x = left; x < left + width; ++x) {
                uint32_t rgb = colour(x, y);
                uint8_t* pixel = &m_frame[(size_t(y) * kWidth + x) * 4];
                pixel[0] = uint8_t(rgb);
                pixel[1] = uint8_t(rgb >> 8);
                pixel[2] = uint8_t(rgb >> 16);
            }
        }
    }

    std::vector<uint8_t> m_background;
    std::vector<uint8_t> m_frame;
};

// User plus system time. With RUSAGE_CHILDREN the kernel counts only children that have ended and
// been waited for.
double cpu_seconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    double wall = 0;
    double cpu = 0;
    uintmax_t bytes = 0;
};

std::filesystem::path output_path(const char* name)
{
    return std::filesystem::temp_directory_path() / ("tovrenic-encode-bench-" + std::to_string(::getpid()) + name);
}

Run encode_with_writer(FrameSource& source, uint32_t bitrate)
{
    auto path = output_path("-ours.mp4");
    double cpu_before = cpu_seconds(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    auto writer = platform::open_mp4_writer(
        path, platform::VideoFormat { kWidth, kHeight, kFps, bitrate, int32_t(kWidth * 4) }, false);
    // Multiplying before dividing rounds each timestamp on its own, so the error doesn't add up
    // over the clip.
    for (int i = 0; i < kFrames; ++i)
        writer->write_video_sample(source.frame(i), i * platform::kMediaTicksPerSecond / kFps, 0);
    writer->finish();
    // Braced initialisers are evaluated left to right: the clock stops first, then CPU is read,
    // and the size lookup stays out of both.
    Run run { std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
        cpu_seconds(RUSAGE_SELF) - cpu_before, std::filesystem::file_size(path) };
    std::filesystem::remove(path);
    return run;
}

Run encode_with_ffmpeg(FrameSource& source, uint32_t bitrate)
{
    auto path = output_path("-ffmpeg.mp4");
    std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(kWidth) + "x"
        + std::to_string(kHeight) + " -r " + std::to_string(kFps)
        + " -i - -vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv420p -c:v libx264 -preset veryfast"
          " -profile:v high -b:v "
        + std::to_string(bitrate) + " -g " + std::to_string(kFps * 2)
        + " -color_primaries bt709 -color_trc bt709 -colorspace bt709 '" + path.string() + "'";
    // Our own CPU counts too, since this process draws the frames and pushes them through the
    // pipe. The children's share shows up only after pclose has waited for the command, so the
    // second reading must follow it.
    double self_before = cpu_seconds(RUSAGE_SELF);
    double children_before = cpu_seconds(RUSAGE_CHILDREN);
    auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "w");
    // An empty Run has zero bytes, which the benchmark turns into an error instead of dividing by
    // its zero times.
    if (!pipe)
        return {};
    for (int i = 0; i < kFrames; ++i) {
        const auto& frame = source.frame(i);
        // A short write stops the feeding, but pclose still runs, so the command is waited for.
        if (std::fwrite(frame.data(), 1, frame.size(), pipe) != frame.size())
            break;
    }
    ::pclose(pipe);
    Run run { std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
        cpu_seconds(RUSAGE_SELF) - self_before + cpu_seconds(RUSAGE_CHILDREN) - children_before, 0 };
    std::error_code missing;
    run.bytes = std::filesystem::file_size(path, missing);
    std::filesystem::remove(path, missing);
    return run;
}

void BM_Encode1080p30VersusFfmpeg(benchmark::State& state)
{
    FrameSource source;
    uint32_t bitrate = recording::recording_bitrate(kWidth, kHeight, kFps);
    Run ours;
    Run theirs;
    for (auto _ : state) {
        ours = encode_with_writer(source, bitrate);
        theirs = encode_with_ffmpeg(source, bitrate);
        // Only our wall time becomes the reported iteration time; ffmpeg's appears in the counters
        // alone.
        state.SetIterationTime(ours.wall);
    }
    if (theirs.bytes == 0) {
        state.SkipWithError("the ffmpeg command did not write its file");
        return;
    }
    // Four recorded seconds encoded in 0.5 s give 8. In the ratios below, speed above 1 means we
    // were faster, while CPU or size below 1 means we used less.
    state.counters["x_realtime"] = kSeconds / ours.wall;
    state.counters["ffmpeg_x_realtime"] = kSeconds / theirs.wall;
    state.counters["speed_vs_ffmpeg"] = theirs.wall / ours.wall;
    state.counters["cpu_s_per_s"] = ours.cpu / kSeconds;
    state.counters["ffmpeg_cpu_s_per_s"] = theirs.cpu / kSeconds;
    state.counters["cpu_vs_ffmpeg"] = ours.cpu / theirs.cpu;
    state.counters["size_vs_ffmpeg"] = double(ours.bytes) / double(theirs.bytes);
}

BENCHMARK(BM_Encode1080p30VersusFfmpeg)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
