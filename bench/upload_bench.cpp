// Multipart upload of a 500 MiB file to the stand-in cloud's storage, side by side with `curl -T`
// of the same file to the same storage, in one run: throughput of each, their ratio and peak memory.

#include "cloud/storage_upload.h"
#include "cloud_bench.h"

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

}

int main()
{
    // When the last part was recorded: the rest of an upload is the stand-in assembling the object.
    Clock::time_point last_part;
    bench::StandinCloud session("upload", [&](std::string_view, const core::Json&) { last_part = Clock::now(); });
    auto& standin = session.standin();
    auto& cloud = session.cloud();

    auto file = session.folder() / "upload.bin";
    write_test_file(file);
    cloud::UploadRequest request { "bench", file, "upload.bin", "application/octet-stream", "video", {}, {} };

    // One part holding the whole file, so both sides move the same bytes through one PUT.
    standin.control("POST", "settings", { { "partSizeBytes", kFileSize } });
    bench::reset_peak_memory();
    auto before = bench::status_kib("VmRSS:");
    auto start = Clock::now();
    cloud::upload_to_storage(cloud, request);
    double ours_whole = bench::seconds_since(start);
    double ours = std::chrono::duration<double>(last_part - start).count();
    auto ours_peak = bench::status_kib("VmHWM:") - std::min(before, bench::status_kib("VmHWM:"));

    auto curl = session.curl_upload(file, "upload.bin", "application/octet-stream", kFileSize);

    // The stand-in's own part size, with a sign and a record call around every part.
    standin.control("POST", "settings", { { "partSizeBytes", 16 * kMiB } });
    start = Clock::now();
    cloud::upload_to_storage(cloud, request);
    double parted = std::chrono::duration<double>(last_part - start).count();

    std::printf("upload of 500 MiB to the stand-in's storage (tovrenic: begin to the last part recorded):\n");
    std::printf("  tovrenic multipart (1 part):   %6.2f s  %7.1f MiB/s  peak memory growth %llu KiB"
                "  (%.2f s with complete)\n",
        ours, mib_per_second(ours), static_cast<unsigned long long>(ours_peak), ours_whole);
    std::printf("  curl -T (same storage):        %6.2f s  %7.1f MiB/s  peak memory %ld KiB  exit %d\n", curl.seconds,
        mib_per_second(curl.seconds), curl.peak_kib, curl.status);
    std::printf("  tovrenic multipart (16 MiB):   %6.2f s  %7.1f MiB/s\n", parted, mib_per_second(parted));
    std::printf(
        "  throughput ratio tovrenic/curl: %.2f (16 MiB parts: %.2f)\n", curl.seconds / ours, curl.seconds / parted);
    return curl.status == 0 ? 0 : 1;
}
