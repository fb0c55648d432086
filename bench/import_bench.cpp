// Import of a cloud video whose screen file is 500 MiB from the stand-in cloud's storage, side by
// side with `curl -o` of the same address into the same folder, in one run: throughput of each,
// their ratio and the import's resident memory growth.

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

void write_test_file(const fs::path& path)
{
    bench::write_random_file(path, kFileSize);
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

    auto file = session.folder() / "source.bin";
    write_test_file(file);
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

    bench::reset_peak_memory();
    auto before = bench::status_kib("VmRSS:");
    auto start = Clock::now();
    auto summary = cloud::import_cloud_video(library, cloud, video_id, emit);
    double whole = bench::seconds_since(start);
    double ours = std::chrono::duration<double>(downloaded - start).count();
    auto growth = bench::status_kib("VmHWM:") - std::min(before, bench::status_kib("VmHWM:"));

    auto curl = curl_get(session.folder() / "curl.bin", stored["url"].get<std::string>());

    std::printf("import of a 500 MiB cloud video from the stand-in's storage (tovrenic: start to the last byte):\n");
    std::printf("  tovrenic import_cloud_video:   %6.2f s  %7.1f MiB/s  resident memory growth %llu KiB"
                "  (%.2f s with probe and save)\n",
        ours, mib_per_second(ours), static_cast<unsigned long long>(growth), whole);
    std::printf("  curl -o (same storage):        %6.2f s  %7.1f MiB/s  peak memory %ld KiB  exit %d\n", curl.seconds,
        mib_per_second(curl.seconds), curl.peak_kib, curl.status);
    std::printf("  throughput ratio tovrenic/curl: %.2f (goal at least 0.9, memory growth under 65536 KiB)\n",
        curl.seconds / ours);
    return curl.status == 0 && summary.value("status", "") == "ready" ? 0 : 1;
}
