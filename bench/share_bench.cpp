// Sharing a 200 MB published recording to the stand-in cloud (upload, create, public link, the
// cloud copy saved), side by side with `curl -T` of the same file to the same storage, in one
// run: throughput of each, their ratio and the resident memory the share added.

#include "cloud/published_share.h"
#include "cloud_bench.h"
#include "library/library.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tovrenic;
using bench::Clock;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFileSize = 200 * 1000 * 1000;

double mb_per_second(double seconds)
{
    return double(kFileSize) / 1e6 / seconds;
}

}

int main()
{
    // When the video's last part was recorded; the share's other steps are timed as a whole.
    Clock::time_point last_part;
    bench::StandinCloud session("share", [&](std::string_view, const core::Json& payload) {
        if (payload.value("stage", "") == "video")
            last_part = Clock::now();
    });
    auto& standin = session.standin();
    auto& cloud = session.cloud();

    library::Library library(session.folder() / "Library");
    fs::create_directories(library.root());
    auto project = library::create_project(library, "screen", "Benchmark share", "ready");
    auto video = library::project_dir(library, project.id) / "published.mp4";
    {
        std::ofstream out(video, std::ios::binary);
        auto block = core::random_bytes(kMiB);
        for (uint64_t written = 0; written < kFileSize; written += block.size()) {
            auto size = std::min<uint64_t>(block.size(), kFileSize - written);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        }
    }
    library::update_project(library, project.id, [](library::Project& p) {
        library::PublishedFile published;
        published.file = "published.mp4";
        published.mime_type = "video/mp4";
        published.duration_ms = 60'000;
        published.size_bytes = kFileSize;
        p.published = published;
    });

    // One part holding the whole file, so both sides move the same bytes through one PUT; the
    // stand-in keeps only each object's size and hash.
    standin.control("POST", "settings", { { "partSizeBytes", kFileSize }, { "keepBytes", false } });
    auto before = bench::status_kib("VmRSS:");
    auto start = Clock::now();
    cloud::share_published_video(library, cloud, { project.id, true, 1920, 1080 });
    double ours = bench::seconds_since(start);
    double upload = std::chrono::duration<double>(last_part - start).count();
    auto growth = bench::status_kib("VmHWM:") - std::min(before, bench::status_kib("VmHWM:"));

    auto curl = session.curl_upload(video, "published.mp4", "video/mp4", kFileSize);

    std::printf("sharing a 200 MB published recording with the stand-in cloud:\n");
    std::printf("  tovrenic upload (begin to last part):        %6.2f s  %7.1f MB/s\n", upload, mb_per_second(upload));
    std::printf("  tovrenic whole share (create, link, save):   %6.2f s  resident growth %llu KiB\n", ours,
        static_cast<unsigned long long>(growth));
    std::printf("  curl -T (same storage):                      %6.2f s  %7.1f MB/s  exit %d\n", curl.seconds,
        mb_per_second(curl.seconds), curl.status);
    std::printf("  throughput ratio tovrenic/curl: %.2f (goal at least 0.9); memory goal under 65536 KiB\n",
        curl.seconds / upload);
    return curl.status == 0 ? 0 : 1;
}
