// Multipart upload of a 500 MiB file to the stand-in cloud's storage, side by side with `curl -T`
// of the same file to the same storage, in one run: throughput of each, their ratio and peak memory.

#include "account/cloud.h"
#include "cloud/backend_call.h"
#include "cloud/storage_upload.h"
#include "cloud_standin_process.h"
#include "core/json.h"
#include "core/random.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovrenic;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFileSize = 500 * kMiB;

uint64_t status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::stoull(line.substr(field.size()));
    }
    return 0;
}

void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void write_test_file(const fs::path& path)
{
    std::ofstream out(path, std::ios::binary);
    auto block = core::random_bytes(kMiB);
    for (uint64_t written = 0; written < kFileSize; written += kMiB)
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib_per_second(double seconds)
{
    return double(kFileSize) / double(kMiB) / seconds;
}

struct CurlRun {
    double seconds { 0 };
    long peak_kib { 0 };
    int status { -1 };
};

// `curl -T` of the file to one pre-signed part address, its peak memory from the kernel.
CurlRun curl_put(const fs::path& file, const std::string& url)
{
    auto start = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::execlp("curl", "curl", "-sS", "-o", "/dev/null", "-T", file.c_str(), url.c_str(), nullptr);
        ::_exit(127);
    }
    CurlRun run;
    int status = 0;
    struct rusage usage { };
    ::wait4(child, &status, 0, &usage);
    run.seconds = seconds_since(start);
    run.peak_kib = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}

int main()
{
    auto& standin = standin::StandinProcess::shared();
    standin.reset();
    const auto& addresses = standin.addresses();
    auto folder = fs::temp_directory_path() / ("tovrenic-upload-bench-" + core::random_hex(6));
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json")
        << core::to_compact_json({ { "webUrl", addresses.web }, { "convexUrl", addresses.convex } });
    // When the last part was recorded: the rest of an upload is the stand-in assembling the object.
    Clock::time_point last_part;
    account::CloudHooks hooks;
    hooks.emit = [&](std::string_view, const core::Json&) { last_part = Clock::now(); };
    auto cloud = account::load_cloud_state(folder, std::move(hooks));
    account::store_session_token(addresses.web, standin.control("POST", "session").at("session").get<std::string>());

    auto file = folder / "upload.bin";
    write_test_file(file);
    cloud::UploadRequest request { "bench", file, "upload.bin", "application/octet-stream", "video", {}, {} };

    // One part holding the whole file, so both sides move the same bytes through one PUT.
    standin.control("POST", "settings", { { "partSizeBytes", kFileSize } });
    reset_peak_memory();
    auto before = status_kib("VmRSS:");
    auto start = Clock::now();
    cloud::upload_to_storage(*cloud, request);
    double ours_whole = seconds_since(start);
    double ours = std::chrono::duration<double>(last_part - start).count();
    auto ours_peak = status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"));

    auto begin = cloud::cloud_call<cloud::BeginResult>(*cloud, cloud::kAction, "multipartUploads:begin",
        { { "fileName", "upload.bin" }, { "contentType", "application/octet-stream" }, { "sizeBytes", kFileSize } });
    auto place = cloud::cloud_call<cloud::Signed>(*cloud, cloud::kAction, "multipartUploads:signPart",
        { { "sessionId", begin.session_id }, { "partNumber", 1 } });
    auto curl = curl_put(file, place.url);
    cloud::cloud_call(*cloud, cloud::kAction, "multipartUploads:abort", { { "sessionId", begin.session_id } });

    // The stand-in's own part size, with a sign and a record call around every part.
    standin.control("POST", "settings", { { "partSizeBytes", 16 * kMiB } });
    start = Clock::now();
    cloud::upload_to_storage(*cloud, request);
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

    account::forget_session_token(addresses.web);
    fs::remove_all(folder);
    return curl.status == 0 ? 0 : 1;
}
