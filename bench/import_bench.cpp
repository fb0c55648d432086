// Import of a cloud video whose screen file is 500 MiB from the stand-in cloud's storage, side by
// side with `curl -o` of the same address into the same folder, in alternating pairs of one run:
// throughput of each, their ratio and the import's resident memory growth.

#include "cloud/cloud_import.h"
#include "cloud_bench.h"
#include "library/library.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace tovrenic;
using bench::Clock;
namespace fs = std::filesystem;

namespace {

using bench::kMiB;
constexpr uint64_t kFileSize = 500 * kMiB;

constexpr int kPairs = 3;

// A real one-second video (its index first), then a `free` box of random bytes up to the size: a
// file the import's probe opens, as large as a long recording.
bool write_test_file(const fs::path& folder, const fs::path& path)
{
    auto clip = folder / "clip.mp4";
    auto made = bench::run_command({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t",
                                       "1", "-c:v", "libx264", "-movflags", "+faststart", "-y", clip.string() },
        false);
    if (made.status != 0)
        return false;
    auto clip_size = fs::file_size(clip);
    fs::copy_file(clip, path, fs::copy_options::overwrite_existing);
    fs::remove(clip);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    uint64_t box = kFileSize - clip_size;
    unsigned char head[16] = { 0, 0, 0, 1, 'f', 'r', 'e', 'e' };
    for (int i = 0; i < 8; ++i)
        head[8 + i] = static_cast<unsigned char>(box >> (56 - 8 * i));
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    auto block = core::random_bytes(bench::kMiB);
    for (uint64_t left = box - sizeof head; left > 0;) {
        auto piece = std::min<uint64_t>(left, block.size());
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        left -= piece;
    }
    return bool(out);
}

double mib_per_second(double seconds)
{
    return bench::mib_per_second(kFileSize, seconds);
}

bench::CurlRun curl_get(const fs::path& target, const std::string& url)
{
    return bench::run_command({ "curl", "-sS", "-o", target.string(), url }, false);
}

}

int main()
{
    // When the screen file's last byte arrived: the rest of an import is the probe and the save.
    Clock::time_point downloaded;
    bench::StandinCloud session("import", [](std::string_view, const core::Json&) {});
    auto& standin = session.standin();
    auto& cloud = session.cloud();

    auto file = session.folder() / "source.mp4";
    if (!write_test_file(session.folder(), file)) {
        std::fprintf(stderr, "import bench: FFmpeg could not make the test video\n");
        return 1;
    }
    auto stored = standin.store_file_from(file.string(), "video/mp4");
    fs::remove(file);
    auto rows = standin.control("POST", "tables/videos",
        { { "title", "Big video" }, { "storageId", stored["storageId"] }, { "durationMs", 1000 } });
    auto video_id = (rows.is_array() ? rows[0] : rows)["_id"].get<std::string>();

    library::Library library(session.folder() / "Library");
    fs::create_directories(library.root());
    auto emit = [&](const std::string&, const core::Json& payload) {
        if (payload.value("stage", "") == "downloading" && payload.value("receivedBytes", uint64_t { 0 }) == kFileSize)
            downloaded = Clock::now();
    };

    std::printf("import of a 500 MiB cloud video from the stand-in's storage (tovrenic: start to the last byte), "
                "%d alternating pairs:\n",
        kPairs);
    bool all_ready = true;
    int curl_status = 0;
    double ours_total = 0, curl_total = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
        bench::reset_peak_memory();
        auto before = bench::status_kib("VmRSS:");
        auto start = Clock::now();
        auto summary = cloud::import_cloud_video(library, cloud, video_id, emit);
        double whole = bench::seconds_since(start);
        double ours = std::chrono::duration<double>(downloaded - start).count();
        auto growth = bench::status_kib("VmHWM:") - std::min(before, bench::status_kib("VmHWM:"));
        all_ready = all_ready && summary.value("status", "") == "ready";

        if (auto dir = summary.value("dir", std::string()); !dir.empty())
            fs::remove_all(dir);

        auto target = session.folder() / "curl.bin";
        auto curl = curl_get(target, stored["url"].get<std::string>());
        fs::remove(target);
        curl_status = curl_status != 0 ? curl_status : curl.status;
        ours_total += ours;
        curl_total += curl.seconds;
        std::printf("  pair %d: tovrenic %6.2f s %7.1f MiB/s (memory growth %llu KiB, %.2f s with probe and save);"
                    "  curl -o %6.2f s %7.1f MiB/s (peak %ld KiB, exit %d)\n",
            pair + 1, ours, mib_per_second(ours), static_cast<unsigned long long>(growth), whole, curl.seconds,
            mib_per_second(curl.seconds), curl.peak_kib, curl.status);
    }
    std::printf("  throughput ratio tovrenic/curl: %.2f (goal at least 0.9, memory growth under 65536 KiB)\n",
        curl_total / ours_total);
    return curl_status == 0 && all_ready ? 0 : 1;
}
