// Sharing a 200 MB published recording to the stand-in cloud (upload, create, public link, the
// cloud copy saved), side by side with `curl -T` of the same file to the same storage, in
// alternating pairs of one run (the file read once before, so neither side meets it cold):
// throughput of each, their ratio and the resident memory the share added.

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
constexpr int kPairs = 3;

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
    auto source = session.folder() / "published.mp4";
    {
        std::ofstream out(source, std::ios::binary);
        auto block = core::random_bytes(kMiB);
        for (uint64_t written = 0; written < kFileSize; written += block.size()) {
            auto size = std::min<uint64_t>(block.size(), kFileSize - written);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        }
    }
    // Each share is of a project of its own (a share of a shared project uploads nothing), its
    // published file a link to the one source.
    auto published_project = [&] {
        auto project = library::create_project(library, "screen", "Benchmark share", "ready");
        fs::create_hard_link(source, library::project_dir(library, project.id) / "published.mp4");
        library::update_project(library, project.id, [](library::Project& p) {
            library::PublishedFile published;
            published.file = "published.mp4";
            published.mime_type = "video/mp4";
            published.duration_ms = 60'000;
            published.size_bytes = kFileSize;
            p.published = published;
        });
        return project.id;
    };
    bench::run_command({ "cat", source.string() }, false);

    // One part holding the whole file, so both sides move the same bytes through one PUT; the
    // stand-in keeps only each object's size and hash.
    standin.control("POST", "settings", { { "partSizeBytes", kFileSize }, { "keepBytes", false } });
    std::printf("sharing a 200 MB published recording with the stand-in cloud, %d alternating pairs:\n", kPairs);
    double ours_total = 0, curl_total = 0;
    int curl_status = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
        auto id = published_project();
        bench::CurlRun curl;
        auto run_curl = [&] { curl = session.curl_upload(source, "published.mp4", "video/mp4", kFileSize); };
        if (pair % 2 == 0)
            run_curl();
        bench::reset_peak_memory();
        auto before = bench::status_kib("VmRSS:");
        auto start = Clock::now();
        cloud::share_published_video(library, cloud, { id, true, 1920, 1080 });
        double ours = bench::seconds_since(start);
        double upload = std::chrono::duration<double>(last_part - start).count();
        auto growth = bench::status_kib("VmHWM:") - std::min(before, bench::status_kib("VmHWM:"));
        if (pair % 2 == 1)
            run_curl();
        ours_total += upload;
        curl_total += curl.seconds;
        curl_status = curl_status != 0 ? curl_status : curl.status;
        std::printf("  pair %d (%s first): tovrenic upload %6.2f s %7.1f MB/s, whole share %6.2f s, resident growth "
                    "%llu KiB;  curl -T %6.2f s %7.1f MB/s exit %d\n",
            pair + 1, pair % 2 == 0 ? "curl" : "tovrenic", upload, mb_per_second(upload), ours,
            static_cast<unsigned long long>(growth), curl.seconds, mb_per_second(curl.seconds), curl.status);
    }
    std::printf("  throughput ratio tovrenic/curl: %.2f (goal at least 0.9); memory goal under 65536 KiB\n",
        curl_total / ours_total);
    return curl_status == 0 ? 0 : 1;
}
