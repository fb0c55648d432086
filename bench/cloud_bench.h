// What the benchmarks against the stand-in cloud share: a signed-in cloud state in a folder of its
// own, the process's memory from the kernel, and `curl -T` of a file to the same storage the
// program uploads to, for a side-by-side figure.
#pragma once

#include "account/cloud.h"
#include "cloud/backend_call.h"
#include "cloud/reply_records.h"
#include "cloud_standin_process.h"
#include "core/json.h"
#include "core/random.h"
#include "process_bench.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tovrenic::bench {

// A file of `size` random bytes (whole MiB blocks of one random MiB).
inline void write_random_file(const std::filesystem::path& path, uint64_t size)
{
    std::ofstream out(path, std::ios::binary);
    auto block = core::random_bytes(kMiB);
    for (uint64_t written = 0; written < size; written += kMiB)
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
}

inline double mib_per_second(uint64_t bytes, double seconds)
{
    return double(bytes) / double(kMiB) / seconds;
}

using CurlRun = CommandRun;

// `curl -T` of the file to one pre-signed part address, its peak memory from the kernel.
inline CurlRun curl_put(const std::filesystem::path& file, const std::string& url)
{
    return run_command({ "curl", "-sS", "-o", "/dev/null", "-T", file.string(), url }, false);
}

// The program's cloud state signed in to a freshly reset stand-in, its data in a temporary folder
// that goes, with the session, when this does. `emit` hears every event the account layer sends.
class StandinCloud {
public:
    StandinCloud(std::string_view name, std::function<void(std::string_view, const core::Json&)> emit)
        : standin_(standin::StandinProcess::shared())
    {
        standin_.reset();
        const auto& addresses = standin_.addresses();
        folder_ = std::filesystem::temp_directory_path()
            / ("tovrenic-" + std::string(name) + "-bench-" + core::random_hex(6));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "settings.json")
            << core::to_compact_json({ { "webUrl", addresses.web }, { "convexUrl", addresses.convex } });
        account::CloudHooks hooks;
        hooks.emit = std::move(emit);
        cloud_ = account::load_cloud_state(folder_, std::move(hooks));
        account::store_session_token(
            addresses.web, standin_.control("POST", "session").at("session").get<std::string>());
    }

    ~StandinCloud()
    {
        account::forget_session_token(standin_.addresses().web);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    StandinCloud(const StandinCloud&) = delete;
    StandinCloud& operator=(const StandinCloud&) = delete;

    standin::StandinProcess& standin() { return standin_; }
    account::Cloud& cloud() { return *cloud_; }
    const std::filesystem::path& folder() const { return folder_; }

    // `curl -T` of the file into a multipart upload of its own, begun and aborted around it.
    CurlRun curl_upload(
        const std::filesystem::path& file, const std::string& name, const std::string& content_type, uint64_t size)
    {
        auto begin = cloud::cloud_call<cloud::BeginResult>(*cloud_, cloud::kAction, "multipartUploads:begin",
            { { "fileName", name }, { "contentType", content_type }, { "sizeBytes", size } });
        auto place = cloud::cloud_call<cloud::Signed>(*cloud_, cloud::kAction, "multipartUploads:signPart",
            { { "sessionId", begin.session_id }, { "partNumber", 1 } });
        auto run = curl_put(file, place.url);
        cloud::cloud_call(*cloud_, cloud::kAction, "multipartUploads:abort", { { "sessionId", begin.session_id } });
        return run;
    }

private:
    standin::StandinProcess& standin_;
    std::filesystem::path folder_;
    std::shared_ptr<account::Cloud> cloud_;
};

}
