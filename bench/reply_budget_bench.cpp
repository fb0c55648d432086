// What large cloud replies cost the program: several at once are received and read the way every
// cloud function reply is (its body limit, the bounded reader, the held value), while the peak of
// resident memory is measured. Replies past the body limit, or past what the reply budget grants
// while others are held, are refused with a sentence instead of being held.
#include "cloud/backend_call.h"
#include "core/byte_budget.h"
#include "core/http_client.h"
#include "core/strict_json.h"
#include "process_bench.h"

#include <httplib.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tovrenic;

namespace {

constexpr uint64_t kMiB = bench::kMiB;

// A list of video rows as the cloud sends them, about `bytes` long.
std::string video_rows(uint64_t bytes)
{
    // A row stays under 400 characters, so adding one while more than 400 are left cannot take the
    // text past `bytes`.
    std::string text = R"({"status":"success","value":[)";
    for (int i = 0; text.size() + 400 < bytes; ++i) {
        if (i > 0)
            text += ",";
        text += R"({"_id":"v)" + std::to_string(i) + R"(","title":"A recording of the weekly review )" + std::to_string(i)
            + R"(","description":"Steps through the dashboard and the open questions","durationMs":)"
            + std::to_string(60'000 + i) + R"(,"createdAt":1767225600000,"shareUrl":"https://tovrenic.example/s/)"
            + std::to_string(i) + R"(","thumbnailUrl":"https://storage.tovrenic.example/t/)" + std::to_string(i)
            + R"(.jpg","views":12,"allowComments":true})";
    }
    return text + "]}";
}

// The smallest values JSON has, which cost the most once held.
std::string small_values(uint64_t bytes)
{
    std::string text = R"({"status":"success","value":[0)";
    // Each zero adds two characters, and the 4 kept free hold the last `,0` and the closing `]}`.
    // 15 MiB becomes about 7.9 million numbers.
    while (text.size() + 4 < bytes)
        text += ",0";
    return text + "]}";
}

// How one case ended: `read` and `refused` add up to the number of calls.
struct Outcome {
    int read { 0 };
    int refused { 0 };
    uint64_t growth_kib { 0 };
};

// `count` calls at once to `path`, each holding what it read until all are done.
Outcome run(const std::string& base, const std::string& path, int count)
{
    // The threads wait for each other with their values in hand, so all that was read is in memory
    // at the same time and shows in the peak.
    std::barrier done(count);
    // Each thread writes its own int, and they are summed after the joins. A vector of bool would
    // pack neighbours together and make the writes race.
    std::vector<int> read(count, 0);
    bench::reset_peak_memory();
    // The level the peak is compared with. It already includes the reply texts, which main builds
    // before the first case.
    auto before = bench::status_kib("VmRSS:");
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            // Declared outside the try block so that it lives on to the barrier; the request and
            // response are gone by then.
            core::Json value;
            try {
                core::HttpRequest request;
                request.method = "POST";
                request.url = base + path;
                request.max_body_bytes = cloud::kMaxReplyBytes;
                auto response = core::HttpClient().send(request);
                // A reply cut off at the body limit is not read and counts as refused, as does a
                // call that ends in an exception.
                if (!response.truncated) {
                    auto node = core::read_json_node(response.body, core::reply_reading(cloud::kMaxReplyBytes));
                    value = cloud::reply_json(node);
                    read[i] = 1;
                }
            } catch (const std::exception&) {
            }
            // Stands after the catch so that a refused call arrives too; one missing thread would
            // leave the others waiting for ever.
            done.arrive_and_wait();
        });
    }
    for (auto& thread : threads)
        thread.join();
    Outcome outcome;
    // The smaller value is subtracted because unsigned numbers would wrap: from 50000 to a peak of
    // 80000 KiB is 30000, and a peak below the start gives 0.
    outcome.growth_kib = bench::status_kib("VmHWM:") - std::min(before, bench::status_kib("VmHWM:"));
    for (int r : read)
        outcome.read += r;
    outcome.refused = count - outcome.read;
    return outcome;
}

}

int main()
{
    auto rows = video_rows(15 * kMiB);
    auto zeros = small_values(15 * kMiB);

    httplib::Server server;
    // The handlers keep a reference to the text, so both texts must outlive the server. The body
    // goes out in slices of at most 256 KiB: the server shares the measured process, where a full
    // copy per reply would add to the growth.
    auto serve = [](const std::string& text) {
        return [&text](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                text.size(), "application/json", [&text](size_t offset, size_t length, httplib::DataSink& sink) {
                    sink.write(text.data() + offset, std::min<size_t>(length, 256 * 1024));
                    return true;
                });
        };
    };
    server.Post("/rows", serve(rows));
    server.Post("/zeros", serve(zeros));
    server.Post("/huge", [](const httplib::Request&, httplib::Response& response) {
        // This body is not built anywhere: each call sends up to one shared chunk of spaces until
        // 250 MiB are out.
        constexpr size_t kHuge = 250 * kMiB;
        response.set_content_provider(kHuge, "application/json", [](size_t, size_t length, httplib::DataSink& sink) {
            static const std::string chunk(256 * 1024, ' ');
            sink.write(chunk.data(), std::min(length, chunk.size()));
            return true;
        });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto base = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
        const char* name;
        const char* path;
        int count;
    };
    const Case cases[] = {
        { "one 250 MiB reply", "/huge", 1 },
        { "four 250 MiB replies at once", "/huge", 4 },
        { "one 15 MiB list of video rows", "/rows", 1 },
        { "four 15 MiB lists of video rows at once", "/rows", 4 },
        { "eight 15 MiB lists of video rows at once", "/rows", 8 },
        { "four 15 MiB replies of small values at once", "/zeros", 4 },
    };
    std::printf("cloud function replies received and read at once (body limit %llu MiB, reply budget %llu MiB):\n",
        static_cast<unsigned long long>(cloud::kMaxReplyBytes / kMiB),
        static_cast<unsigned long long>(core::kReplyBudgetBytes / kMiB));
    uint64_t worst = 0;
    for (const auto& test : cases) {
        auto outcome = run(base, test.path, test.count);
        worst = std::max(worst, outcome.growth_kib);
        std::printf("  %-46s read %d, refused %d, resident memory growth %7.1f MiB\n", test.name, outcome.read,
            outcome.refused, double(outcome.growth_kib) / 1024);
    }
    std::printf("  largest growth %.1f MiB (goal under 400 MiB, whatever the replies)\n", double(worst) / 1024);
    // Makes listen_after_bind return, without which the join would not end.
    server.stop();
    listening.join();
    // Growth is in KiB, so 400 * 1024 is 400 MiB. Memory alone decides the exit code, not how many
    // replies were read.
    return worst < 400 * 1024 ? 0 : 1;
}
