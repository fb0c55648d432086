// Sharing a 200 MB published recording to the stand-in cloud (upload, create, public link, the
// cloud copy saved), side by side with `curl -T` of the same file to the same storage, in one
// run: throughput of each, their ratio and the resident memory the share added.

#include "account/cloud.h"
#include "cloud/backend_call.h"
#include "cloud/published_share.h"
#include "cloud_standin_process.h"
#include "core/json.h"
#include "core/random.h"
#include "library/library.h"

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
constexpr uint64_t kFileSize = 200 * 1000 * 1000;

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

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mb_per_second(double seconds)
{
    return double(kFileSize) / 1e6 / seconds;
}

// `curl -T` of the file to one pre-signed part address.
std::pair<double, int> curl_put(const fs::path& file, const std::string& url)
{
    auto start = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::execlp("curl", "curl", "-sS", "-o", "/dev/null", "-T", file.c_str(), url.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return { seconds_since(start), WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

}

int main()
{
    auto& standin = standin::StandinProcess::shared();
    standin.reset();
    const auto& addresses = standin.addresses();
    auto folder = fs::temp_directory_path() / ("tovrenic-share-bench-" + core::random_hex(6));
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json")
        << core::to_compact_json({ { "webUrl", addresses.web }, { "convexUrl", addresses.convex } });
    // When the video's last part was recorded; the share's other steps are timed as a whole.
    Clock::time_point last_part;
    account::CloudHooks hooks;
    hooks.emit = [&](std::string_view, const core::Json& payload) {
        if (payload.value("stage", "") == "video")
            last_part = Clock::now();
    };
    auto cloud = account::load_cloud_state(folder, std::move(hooks));
    account::store_session_token(addresses.web, standin.control("POST", "session").at("session").get<std::string>());

    library::Library library(folder / "Library");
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
    auto before = status_kib("VmRSS:");
    auto start = Clock::now();
    cloud::share_published_video(library, *cloud, { project.id, true, 1920, 1080 });
    double ours = seconds_since(start);
    double upload = std::chrono::duration<double>(last_part - start).count();
    auto growth = status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"));

    auto begin = cloud::cloud_call<cloud::BeginResult>(*cloud, cloud::kAction, "multipartUploads:begin",
        { { "fileName", "published.mp4" }, { "contentType", "video/mp4" }, { "sizeBytes", kFileSize } });
    auto place = cloud::cloud_call<cloud::Signed>(*cloud, cloud::kAction, "multipartUploads:signPart",
        { { "sessionId", begin.session_id }, { "partNumber", 1 } });
    auto [curl_seconds, curl_status] = curl_put(video, place.url);
    cloud::cloud_call(*cloud, cloud::kAction, "multipartUploads:abort", { { "sessionId", begin.session_id } });

    std::printf("sharing a 200 MB published recording with the stand-in cloud:\n");
    std::printf("  tovrenic upload (begin to last part):        %6.2f s  %7.1f MB/s\n", upload, mb_per_second(upload));
    std::printf("  tovrenic whole share (create, link, save):   %6.2f s  resident growth %llu KiB\n", ours,
        static_cast<unsigned long long>(growth));
    std::printf("  curl -T (same storage):                      %6.2f s  %7.1f MB/s  exit %d\n", curl_seconds,
        mb_per_second(curl_seconds), curl_status);
    std::printf("  throughput ratio tovrenic/curl: %.2f (goal at least 0.9); memory goal under 65536 KiB\n",
        curl_seconds / upload);

    account::forget_session_token(addresses.web);
    fs::remove_all(folder);
    return curl_status == 0 ? 0 : 1;
}
