/*
 * Uploads files to the scripted server behind standin() and checks which calls reach it and in
 * what numbers. A test sets up replies with control and script, uploads a file of known size, then
 * compares the logged backend calls, the storage PUTs, the progress events and the returned id or
 * error text. A normal run goes begin, then sign, PUT and record for a part at a time, then
 * complete; once a session is open, a failed part ends in abort. The request log and the scripted
 * rules outlive one upload, so tests that loop over cases clear them first to keep counts per
 * case.
 */
#include "account/account_changes.h"
#include "cloud/storage_upload.h"
#include "cloud/upload_progress.h"
#include "cloud_fixture.h"
#include "core/channel.h"
#include "core/thread_pool.h"
#include "error_of.h"
#include "transcription/model_download.h"
#include "varied_bytes.h"

#include <fstream>
#include <unistd.h>
#include <utility>

using namespace tovrenic;
using namespace tovrenic::cloud;
using namespace tovrenic::cloud_test;
using tovrenic::test_support::error_of;
using namespace std::chrono_literals;

namespace {

// SetUp gives this size to the server, so the part sizes expected below follow from it: 65536
// bytes for a full part.
constexpr uint64_t kPart = 64 * 1024;

class MultipartUploadTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        standin().control("POST", "settings", { { "partSizeBytes", kPart } });
        // Notes the delay and returns at once, so retry tests take no real waiting time and can
        // compare the exact delays. It takes the same mutex that guards the event list.
        pacing.wait = [this](std::chrono::milliseconds delay) {
            std::lock_guard lock(mutex);
            waits.push_back(delay);
        };
    }

    // The name is built from the size alone, so two calls with the same size in one test refer to
    // the same path.
    fs::path file_of(uint64_t size)
    {
        auto path = folder / ("upload-" + std::to_string(size) + ".bin");
        write_file(path, test_support::varied_bytes(size));
        return path;
    }

    // The two trailing optionals stay empty, which leaves the begin call with just contentType,
    // fileName and sizeBytes. A test that needs a video id sets it on the returned request.
    UploadRequest request_for(const fs::path& path)
    {
        return UploadRequest { "project-1", path, "clip.mp4", "video/mp4", "video", std::nullopt, std::nullopt };
    }

    std::string upload(const fs::path& path) { return upload_to_storage(*cloud, request_for(path), pacing); }

    // Reads what the client reported in its recordPart calls, not what storage holds, so a part
    // that was sent but not recorded is missing here.
    std::vector<uint64_t> recorded_sizes()
    {
        std::vector<uint64_t> sizes;
        for (const auto& call : backend_requests("multipartUploadData:recordPart"))
            sizes.push_back(call["args"]["sizeBytes"].get<uint64_t>());
        return sizes;
    }

    size_t calls(std::string_view fn) { return backend_requests(fn).size(); }

    UploadPacing pacing;
    std::vector<std::chrono::milliseconds> waits;
};

}

TEST_F(MultipartUploadTest, StoresTheFileInPartsWithTheRightSizesAndProgress)
{
    struct Case {
        uint64_t size;
        std::vector<uint64_t> parts;
    };
    // A size that is no multiple of kPart ends in a short part: 2 * 65536 + 1000 = 132072 bytes go
    // as 65536, 65536 and 1000. Ten bytes still make one part.
    for (const auto& [size, parts] : { Case { 3 * kPart, { kPart, kPart, kPart } },
             Case { 2 * kPart + 1000, { kPart, kPart, 1000 } }, Case { 10, { 10 } } }) {
        // Without clearing the log and the events, the second case would also count the first
        // one's begin call, parts and progress.
        standin().control("POST", "requests/clear");
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        auto path = file_of(size);
        auto storage_id = upload(path);

        EXPECT_EQ(recorded_sizes(), parts) << size;
        std::vector<uint64_t> put_sizes;
        for (const auto& put : storage_puts()) {
            put_sizes.push_back(put["size"].get<uint64_t>());
            // The PUT goes to a signed URL, so the account's authorization header must not travel
            // with it, and no content type is sent either.
            EXPECT_FALSE(put["headers"].contains("content-type")) << put["headers"];
            EXPECT_FALSE(put["headers"].contains("authorization"));
        }
        EXPECT_EQ(put_sizes, parts) << size;

        auto begin = backend_requests("multipartUploads:begin");
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(begin[0]["args"],
            (Json { { "contentType", "video/mp4" }, { "fileName", "clip.mp4" }, { "sizeBytes", size } }));

        // The row is found by the returned id. Without this flag the loop would pass with nothing
        // compared if no row had that id.
        bool stored = false;
        for (const auto& object : standin().table("storage")) {
            if (object["storageId"] != storage_id)
                continue;
            stored = true;
            EXPECT_EQ(object["size"], size);
            // Hashing the whole object shows that the parts were joined in the right order, which
            // the sizes alone can't tell.
            EXPECT_EQ(object["sha256"], transcription::hash_model_file(path));
        }
        EXPECT_TRUE(stored) << storage_id;

        auto progress = events_named(kUploadProgressEvent);
        ASSERT_EQ(progress.size(), parts.size());
        uint64_t sent = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            sent += parts[i];
            // sentBytes is a running total: 65536, 131072, 132072 for the second case. The
            // comparison is on text, so the order of the members counts too.
            EXPECT_EQ(core::to_compact_json(progress[i]),
                R"({"projectId":"project-1","stage":"video","sentBytes":)" + std::to_string(sent) + R"(,"totalBytes":)"
                    + std::to_string(size) + "}");
        }
    }
}

TEST_F(MultipartUploadTest, AVideoIdGoesWithTheBeginCall)
{
    auto owner = standin().control("GET", "state").at("user").at("id");
    auto video = standin().control(
        "POST", "tables/videos", { { "title", "Existing" }, { "ownerId", owner }, { "orgId", nullptr } });
    // The insert may answer with a list of rows or with the row itself; both are accepted.
    auto video_id = (video.is_array() ? video.at(0) : video).at("_id").get<std::string>();
    auto request = request_for(file_of(100));
    request.video_id = video_id;
    multipart_upload(*cloud, request, pacing);
    EXPECT_EQ(backend_requests("multipartUploads:begin").at(0)["args"]["videoId"], video_id);
}

TEST_F(MultipartUploadTest, AnEmptyFileFailsBeforeAnyCall)
{
    auto path = file_of(0);
    standin().control("POST", "requests/clear");
    EXPECT_EQ(error_of([&] { upload(path); }), "The file to upload is empty");
    EXPECT_TRUE(backend_requests().empty());
    // Just the prefix is compared for a path that doesn't exist.
    EXPECT_TRUE(error_of([&] { upload(folder / "missing.bin"); }).starts_with("File error: "));
}

TEST_F(MultipartUploadTest, APlanThatDoesNotCoverTheFileExactlyIsRefusedBeforeAnyByteIsSent)
{
    struct Case {
        uint64_t file_size;
        uint64_t part_size;
        uint64_t part_count;
    };
    // A plan of n parts of p bytes fits a file of s bytes when (n - 1) * p < s <= n * p. So 2 x
    // 600 is one byte short for 1201, 4 x 600 would leave the last two parts of a 1200-byte file
    // empty, and 9 parts of 2^50 leave eight empty for 100 bytes. Zero parts or zero-byte parts
    // cover nothing.
    const Case cases[] = {
        { 500, kPart, 0 },
        { 8898, 3, 1 },
        { 1200, 600, 4 },
        { 1200, 600, 1 },
        { 100, 0, 1 },
        { 1201, 600, 2 },
        { 100, 1ull << 50, 9 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.part_count) + " x " + std::to_string(c.part_size));
        standin().control("POST", "scripts/clear");
        standin().control("POST", "requests/clear");
        standin().script({ { "fn", "multipartUploads:begin" },
            { "value",
                { { "sessionId", "s-plan" }, { "partSizeBytes", c.part_size }, { "partCount", c.part_count } } } });

        EXPECT_EQ(error_of([&] { upload(file_of(c.file_size)); }),
            "Tovrenic's upload plan (" + std::to_string(c.part_count) + " parts of " + std::to_string(c.part_size)
                + " bytes) does not cover this file of " + std::to_string(c.file_size) + " bytes.");
        EXPECT_EQ(calls("multipartUploads:signPart"), 0u);
        EXPECT_TRUE(storage_puts().empty());
        EXPECT_EQ(calls("multipartUploads:complete"), 0u);
        // The plan arrives in the reply to begin, so a session is already open when the plan is
        // refused and has to be aborted.
        EXPECT_EQ(calls("multipartUploads:abort"), 1u);
    }
}

TEST_F(MultipartUploadTest, APlanWhoseLastPartIsShortOrFullIsSentAsPlanned)
{
    // With two parts of 600, the last one holds 600, 599 and 1 bytes in turn, the last being the
    // smallest file that still needs both parts.
    for (uint64_t size : { 1200u, 1199u, 601u }) {
        SCOPED_TRACE(size);
        standin().control("POST", "scripts/clear");
        standin().control("POST", "requests/clear");
        // The session s-fit exists just in this scripted reply, so the later steps are scripted as
        // well. The sign, PUT and record rules carry no times limit because they must answer for
        // both parts.
        standin().script({ { "fn", "multipartUploads:begin" },
            { "value", { { "sessionId", "s-fit" }, { "partSizeBytes", 600 }, { "partCount", 2 } } } });
        standin().script({ { "fn", "multipartUploads:signPart" },
            { "value", { { "url", standin().addresses().convex + "/storage/upload/none/1?X-Signature=x" } } } });
        standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 200 },
            { "headers", { { "ETag", "\"e\"" } } } });
        standin().script({ { "fn", "multipartUploadData:recordPart" }, { "value", nullptr } });
        standin().script({ { "fn", "multipartUploads:complete" }, { "value", "stored-fit" } });
        EXPECT_EQ(upload(file_of(size)), "stored-fit");
        EXPECT_EQ(recorded_sizes(), (std::vector<uint64_t> { 600, size - 600 }));
    }
}

TEST_F(MultipartUploadTest, ARefusedPartIsSignedAgainAfterGrowingWaits)
{
    // The rule is used up after two PUTs, so the third try gets the server's normal answer and
    // succeeds.
    standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 503 }, { "body", "busy" },
        { "times", 2 } });
    auto path = file_of(1000);
    auto storage_id = upload(path);
    EXPECT_FALSE(storage_id.empty());
    // Two refusals give two waits, the second twice the first. The part is signed again for each
    // try, hence three sign calls, but recorded once, after the PUT that worked.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds> { 800ms, 1600ms }));
    EXPECT_EQ(calls("multipartUploads:signPart"), 3u);
    EXPECT_EQ(calls("multipartUploadData:recordPart"), 1u);
    EXPECT_EQ(storage_puts().size(), 3u);
}

// An upload waiting to try a part again leaves its pool's one thread to other work.
TEST_F(MultipartUploadTest, AWaitBeforeARetryHoldsNoThreadOfThePool)
{
    standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 503 }, { "times", 1 } });
    tovrenic::core::Channel<int> waiting;
    tovrenic::core::Channel<int> resume;
    // Replaces the recording wait with a handshake: it tells the test that the upload has reached
    // its wait, then blocks until the test lets it go on.
    pacing.wait = [&](std::chrono::milliseconds) {
        waiting.send(1);
        resume.receive();
    };
    // Declared after the channels, so it is destroyed before them; the upload running in it uses
    // both through the wait callback.
    tovrenic::core::ThreadPool pool("test-pool", 1);
    auto path = file_of(1000);
    auto uploaded = pool.submit([&] { return upload(path); });
    ASSERT_TRUE(waiting.receive().has_value());
    // The pool has one thread and the upload is still blocked in its wait here. If that wait held
    // the thread, this get() would hang rather than report a failed expectation.
    EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
    resume.send(1);
    EXPECT_FALSE(uploaded.get().empty());
}

TEST_F(MultipartUploadTest, APartThatFailsThreeTimesAbortsWithTheLastError)
{
    // The rules are used up in order: two answers of 503, then one of 403. The error must name the
    // 403, the answer to the last try.
    standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 503 }, { "times", 2 } });
    standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 403 }, { "times", 1 } });
    EXPECT_EQ(error_of([&] { upload(file_of(1000)); }), "Storage refused part 1 (403 Forbidden)");
    EXPECT_EQ(calls("multipartUploads:abort"), 1u);
    EXPECT_EQ(calls("multipartUploads:complete"), 0u);
    EXPECT_EQ(calls("multipartUploadData:recordPart"), 0u);
    // Three tries have two gaps between them, so there is no wait after the last one.
    EXPECT_EQ(waits.size(), 2u);
}

TEST_F(MultipartUploadTest, AMissingOrUnreadableETagAbortsAtOnce)
{
    // The second value holds the two UTF-8 bytes of a non-ASCII letter, which counts as unreadable
    // in a header. The PUT itself answered 200, so the part is not tried again: one sign call,
    // then abort.
    for (auto headers : { Json::object(), Json { { "ETag", "caf\xc3\xa9" } } }) {
        standin().control("POST", "scripts/clear");
        standin().control("POST", "requests/clear");
        standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 200 }, { "body", "" },
            { "headers", headers } });
        EXPECT_EQ(error_of([&] { upload(file_of(1000)); }), "Storage did not return an upload ETag") << headers;
        EXPECT_EQ(calls("multipartUploads:signPart"), 1u);
        EXPECT_EQ(calls("multipartUploads:abort"), 1u);
    }
}

TEST_F(MultipartUploadTest, AQuotedOrEmptyETagIsRecordedVerbatim)
{
    for (std::string etag : { "\"abc-1\"", "" }) {
        standin().control("POST", "scripts/clear");
        standin().control("POST", "requests/clear");
        standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 200 }, { "body", "" },
            { "headers", { { "ETag", etag } } } });
        standin().script({ { "fn", "multipartUploadData:recordPart" }, { "value", nullptr } });
        standin().script({ { "fn", "multipartUploads:complete" }, { "value", "stored" } });
        EXPECT_EQ(upload(file_of(1000)), "stored");
        // The quotes are part of the tag: what is recorded must equal the header's value character
        // for character.
        EXPECT_EQ(backend_requests("multipartUploadData:recordPart").at(0)["args"]["etag"], etag);
    }
}

TEST_F(MultipartUploadTest, AFileCutShortDuringTheUploadAbortsWithEarlyEof)
{
    auto path = file_of(3 * kPart);
    // The first progress event comes after part one is recorded. The file is then cut to 65546
    // bytes, so part two finds 10 bytes where it expects 65536. Later events would cut to the same
    // length and change nothing.
    on_event = [&] { ::truncate(path.c_str(), static_cast<off_t>(kPart + 10)); };
    EXPECT_EQ(error_of([&] { upload(path); }), "File error: early eof");
    EXPECT_EQ(recorded_sizes(), (std::vector<uint64_t> { kPart }));
    EXPECT_EQ(calls("multipartUploads:abort"), 1u);
    EXPECT_EQ(calls("multipartUploads:complete"), 0u);
}

TEST_F(MultipartUploadTest, BackendFailuresEndTheUploadWhereTheyHappen)
{
    struct Case {
        const char* name;
        Json rule;
        std::string error;
        size_t aborts;
    };
    // The aborts column follows the session: none when begin itself fails, since nothing is open
    // yet, and none once complete has answered, even in the wrong shape. Failures in between abort
    // once. In "too many parts", 1e19 still fits in 64 bits, and the part size of 0 would fail the
    // plan check as well, so the text shows that the count limit is checked first.
    const Case cases[] = {
        { "begin refused",
            { { "fn", "multipartUploads:begin" }, { "errorMessage", "Uncaught Error: Quota exceeded\n    at x" } },
            "Quota exceeded", 0 },
        { "begin of the wrong shape", { { "fn", "multipartUploads:begin" }, { "value", { { "sessionId", 5 } } } },
            "Project data error: invalid type: integer `5`, expected a string", 0 },
        { "sign refused", { { "fn", "multipartUploads:signPart" }, { "errorMessage", "Session expired" } },
            "Session expired", 1 },
        { "record refused", { { "fn", "multipartUploadData:recordPart" }, { "errorMessage", "Wrong size" } },
            "Wrong size", 1 },
        { "too many parts",
            { { "fn", "multipartUploads:begin" },
                { "value", { { "sessionId", "s-many" }, { "partSizeBytes", 0 }, { "partCount", 1e19 } } } },
            "Tovrenic asked for 10000000000000000000 upload parts; at most 10000 are sent.", 1 },
        { "complete of the wrong shape", { { "fn", "multipartUploads:complete" }, { "value", { { "id", "x" } } } },
            "Project data error: invalid type: map, expected a string", 0 },
        { "abort fails too", { { "fn", "multipartUploads:abort" }, { "status", 500 }, { "body", "<html>" } }, "<none>",
            0 },
    };
    for (const auto& [name, rule, error, aborts] : cases) {
        standin().control("POST", "scripts/clear");
        standin().control("POST", "requests/clear");
        standin().script(rule);
        // This marker picks the row where the PUT and the abort both fail. The error of the PUT
        // must come through, not the one from the abort, and the branch checks the abort count
        // itself.
        if (error == "<none>") {
            standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 500 } });
            EXPECT_EQ(error_of([&] { upload(file_of(100)); }), "Storage refused part 1 (500 Internal Server Error)")
                << name;
            EXPECT_EQ(calls("multipartUploads:abort"), 1u) << name;
            continue;
        }
        EXPECT_EQ(error_of([&] { upload(file_of(100)); }), error) << name;
        EXPECT_EQ(calls("multipartUploads:abort"), aborts) << name;
    }
}

TEST_F(MultipartUploadTest, AStalledPartEndsInTheStallLimit)
{
    // Lowered so that a stalled try is given up after a second. Stalls are retried like refusals,
    // as the three sign calls show, so this test takes about three seconds.
    pacing.part_stall_limit = 1s;
    standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "stall", true } });
    auto text = error_of([&] { upload(file_of(100)); });
    EXPECT_TRUE(text.starts_with("Network error: ")) << text;
    EXPECT_EQ(calls("multipartUploads:signPart"), 3u);
    EXPECT_EQ(calls("multipartUploads:abort"), 1u);
}

TEST_F(MultipartUploadTest, AGigabyteSparseFileUploadsInLittleMemory)
{
    // Replaces the size from SetUp: 2^30 bytes in parts of 2^27 make the 8 parts checked at the
    // end.
    standin().control("POST", "settings", { { "partSizeBytes", 128 * 1024 * 1024 } });
    auto path = folder / "sparse.bin";
    {
        std::ofstream out(path, std::ios::binary);
    }
    // Extends the empty file to 1 GiB without writing data; the hole reads back as zeros.
    ASSERT_EQ(::truncate(path.c_str(), 1ll << 30), 0);

    // Lines in this file look like a field name, blanks, a number and a unit. stoull skips the
    // blanks and stops at the unit, which leaves the number of KiB.
    auto resident_kib = [](std::string_view field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with(field))
                return std::stoull(line.substr(field.size()));
        }
        // Must be an unsigned long long like the result of stoull, or the lambda's return type
        // can't be deduced.
        return 0ull;
    };
    {
        // Writing 5 here makes Linux reset the peak, VmHWM, to the present resident size.
        // Otherwise a higher peak from earlier in the process would be measured. The inner scope
        // closes the file, and so flushes it, before the upload starts.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    auto before = resident_kib("VmRSS:");
    auto storage_id = upload(path);
    auto peak = resident_kib("VmHWM:");
    EXPECT_FALSE(storage_id.empty());
    // The min keeps the unsigned difference from wrapping when the peak is below the first
    // reading. The limit of 64 MiB is half a part, so holding one whole 128 MiB part in memory
    // would fail.
    EXPECT_LT(peak - std::min(peak, before), 64ull * 1024)
        << "resident before " << before << " KiB, peak " << peak << " KiB";
    EXPECT_EQ(recorded_sizes().size(), 8u);
}

TEST_F(MultipartUploadTest, ASignCallThatFailsOnARetryEndsThePartWithItsOwnError)
{
    auto somewhere = standin().addresses().convex + "/storage/upload/unsigned/1";
    // The first sign call succeeds and its PUT gets 503; after one wait of 800 ms the second sign
    // call fails. That error ends the part at once, with no third try, and replaces the storage
    // error.
    standin().script({ { "fn", "multipartUploads:signPart" }, { "value", { { "url", somewhere } } }, { "times", 1 } });
    standin().script(
        { { "fn", "multipartUploads:signPart" }, { "errorMessage", "Upload session expired" }, { "times", 1 } });
    standin().script({ { "method", "PUT" }, { "path", "/storage/upload/*" }, { "status", 503 } });
    EXPECT_EQ(error_of([&] { upload(file_of(100)); }), "Upload session expired");
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds> { 800ms }));
    EXPECT_EQ(calls("multipartUploads:abort"), 1u);
}

TEST_F(MultipartUploadTest, AnUploadKeepsTheTenantItStartedWithWhenTheUserSwitches)
{
    auto organization = [](const char* id, const char* name) {
        return Json { { "orgId", id }, { "name", name }, { "role", "org:admin" } };
    };
    standin().set_user(
        { { "organizations", Json::array({ organization("org_one", "One"), organization("org_two", "Two") }) } });
    {
        std::lock_guard lock(cloud->settings_mutex);
        cloud->connection_settings.organizations = true;
    }
    account::refresh_account(*cloud);
    ASSERT_EQ(account::set_active_tenant(*cloud, "org_one").activeOrgId, "org_one");

    bool switched = false;
    on_event = [&] {
        // The flag is set before the switch is made, so later events return here, including one
        // raised by the switch itself.
        if (std::exchange(switched, true))
            return;
        account::set_active_tenant(*cloud, "org_two");
    };
    // Cleared after the account calls, so the log holds what the upload and the switch during it
    // cause.
    standin().control("POST", "requests/clear");
    upload(file_of(3 * kPart));
    ASSERT_TRUE(switched);
    EXPECT_EQ(account::snapshot_account(*cloud).activeOrgId, "org_two");

    auto calls = backend_requests();
    size_t checked = 0;
    for (const auto& call : calls) {
        // The prefix matches both multipartUploads and multipartUploadData; calls made by the
        // switch itself are passed over.
        if (!call["fn"].is_string() || !call["fn"].get<std::string>().starts_with("multipartUpload"))
            continue;
        ++checked;
        EXPECT_TRUE(call["headers"].value("authorization", "").ends_with("-org_one"))
            << call["fn"] << " " << call["headers"];
    }
    // One begin, three signs, three records and one complete. The count also proves that the loop
    // compared something.
    EXPECT_EQ(checked, 1 + 3 + 3 + 1u);
}
