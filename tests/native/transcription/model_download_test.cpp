/*
 * Drives ensure_model_file against a local HTTP server and checks the files left on disk, the
 * progress events and the error texts. The fixture gives the server's address to the transcriber
 * as its model base URL, so a download crosses a real loopback connection into the models folder.
 * A test makes a body and a catalogue row with a matching digest, tells the server what to serve
 * and where to break off, and only then starts the download. Further tests cover file hashing,
 * model source files and HTTP status texts.
 */
#include <httplib.h>

#include "transcription/model_download.h"

#include "transcription/transcriber.h"
#include "transcription/transcription_job.h"
#include "transcription_test_support.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <thread>

namespace tovrenic::transcription::testing {

namespace {

using namespace std::chrono_literals;

constexpr size_t kMiB = 1'048'576;

// Gives a digest that does not come from the code under test, so an error in hash_model_file
// cannot confirm itself. The path goes into single quotes for the shell and must not contain one.
std::string sha256_by_the_system_tool(const fs::path& path)
{
    auto command = "sha256sum '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // sha256sum prints 64 hexadecimal digits and then the file name. Only the digits are read, and
    // the 65th byte stays zero to end the string.
    char digest[65] = {};
    EXPECT_EQ(std::fread(digest, 1, 64, pipe), 64u);
    ::pclose(pipe);
    return digest;
}

// Serves one model file from 127.0.0.1 in 1 MiB writes; records how many requests came.
class ModelHost {
public:
    ModelHost()
    {
        m_server.Get("/models/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
            // Counted before the name is checked, so a request answered with 404 counts too.
            ++m_requests;
            if (request.matches[1] != m_file) {
                response.status = 404;
                return;
            }
            // httplib calls this again and again with the number of body bytes sent so far, and
            // each call writes at most 1 MiB. Returning false breaks the response off. With
            // drop_after(2 MiB) the calls at offsets 0 and 1 MiB send data, and the one at 2 MiB
            // ends the connection.
            auto provider = [this](size_t offset, httplib::DataSink& sink) {
                if (m_drop_after && offset >= *m_drop_after)
                    return false;
                if (m_stall_after && offset >= *m_stall_after) {
                    // Sends nothing more until the test ends, keeping the connection open.
                    std::unique_lock lock(m_stall_lock);
                    m_stall_released.wait(lock, [this] { return m_released; });
                    return false;
                }
                // The last write is shorter when the body is no whole number of MiB: a body of 1
                // MiB + 7 bytes goes out as 1 MiB and then 7 bytes.
                auto count = std::min(kMiB, m_body.size() - offset);
                sink.write(m_body.data() + offset, count);
                // A chunked response has no length from which the client could tell its end, so
                // the provider must mark the end itself. With an announced length the byte count
                // does that.
                if (offset + count == m_body.size() && !m_announce_length)
                    sink.done();
                return true;
            };
            if (m_announce_length)
                response.set_content_provider(m_body.size(), "application/octet-stream",
                    [provider](size_t offset, size_t, httplib::DataSink& sink) { return provider(offset, sink); });
            else
                response.set_chunked_content_provider("application/octet-stream",
                    [provider](size_t offset, httplib::DataSink& sink) { return provider(offset, sink); });
        });
        // The port is bound before the thread starts, so base_url() is right as soon as the
        // constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the server runs, so that a test's first request cannot come too early.
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
    }
    // The order matters: a handler held in the stall wait must be released first, because the
    // listening thread waits for its workers before it ends and the join would otherwise hang.
    ~ModelHost()
    {
        {
            // Setting the flag under the lock keeps a handler from missing the wake-up between
            // testing m_released and going to sleep.
            std::lock_guard lock(m_stall_lock);
            m_released = true;
        }
        m_stall_released.notify_all();
        m_server.stop();
        m_thread.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/models"; }
    // Call this, and the setters below, only while no download is running: the handler reads these
    // fields on the server's threads without a lock.
    void serve(std::string file, std::string body)
    {
        m_file = std::move(file);
        m_body = std::move(body);
    }
    void announce_length(bool announce) { m_announce_length = announce; }
    void drop_after(size_t bytes) { m_drop_after = bytes; }
    void stall_after(size_t bytes) { m_stall_after = bytes; }
    int requests() const { return m_requests; }

private:
    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
    std::string m_file;
    std::string m_body;
    bool m_announce_length { true };
    std::optional<size_t> m_drop_after;
    std::optional<size_t> m_stall_after;
    std::mutex m_stall_lock;
    std::condition_variable m_stall_released;
    bool m_released { false };
    // Atomic because the handler counts on a server thread while the test reads on its own.
    std::atomic<int> m_requests { 0 };
};

// Fills a body with a pattern that repeats every 251 bytes. As 251 does not divide 1 MiB, a block
// written twice or in the wrong place changes the content. For seed 'a', byte 9 is 97 + (279 %
// 251) = 125. Two seeds give bodies of one size that differ at every byte.
std::string body_of(size_t size, char seed)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = char(seed + char(i * 31 % 251));
    return body;
}

class ModelDownloadTest : public TranscriptionTest {
protected:
    void SetUp() override
    {
        TranscriptionTest::SetUp();
        auto transcriber_options = options();
        // The host is a member and so already listening here, with its port known.
        transcriber_options.model_base_url = m_host.base_url();
        m_transcriber = load_transcriber(std::move(transcriber_options));
        m_cancel = std::make_shared<std::atomic<bool>>(false);
    }

    // A catalogue row for a file that the test host serves.
    TranscriptionModel model_for(const std::string& body)
    {
        auto reference = m_folder / "reference.bin";
        write_text(reference, body);
        // The row's digest and size both describe this body, so a test that wants a mismatch must
        // change the row or serve something else.
        m_digest = sha256_by_the_system_tool(reference);
        return TranscriptionModel { "test", "Test", "A test model", "ggml-test.bin", m_digest, body.size() };
    }

    fs::path ensure(const TranscriptionModel& model) const
    {
        return ensure_model_file(*m_transcriber, model, m_events.emitter(), "project-1", m_cancel);
    }

    fs::path model_file() const { return models_dir() / "ggml-test.bin"; }
    // The download is written under this name and gets the final name only after its checks, so a
    // file at model_file() is never a half-written one.
    fs::path part_file() const { return models_dir() / "ggml-test.bin.part"; }

    ModelHost m_host;
    std::shared_ptr<Transcriber> m_transcriber;
    CancelFlag m_cancel;
    // Mutable so that the const ensure() can hand out an emitter that records into it.
    mutable EventLog m_events;
    std::string m_digest;
};

TEST_F(ModelDownloadTest, DownloadsVerifiesAndMovesTheModelIntoPlace)
{
    auto body = body_of(10 * kMiB, 'a');
    auto model = model_for(body);
    m_host.serve("ggml-test.bin", body);

    EXPECT_EQ(ensure(model), model_file());

    EXPECT_EQ(read_text(model_file()), body);
    EXPECT_FALSE(fs::exists(part_file()));
    auto events = m_events.payloads();
    ASSERT_EQ(events.size(), 2u) << "after the 4th and the 8th MiB only";
    // An event comes after every 4 MiB: 4 of 10 MiB is 0.4 and 8 of 10 is 0.8. The last 2 MiB do
    // not fill another step and bring no event.
    EXPECT_NEAR(events[0]["fraction"].get<double>(), 0.4, 0.01);
    EXPECT_NEAR(events[1]["fraction"].get<double>(), 0.8, 0.01);
    EXPECT_EQ(events[0]["stage"], "model");
    EXPECT_EQ(events[0]["message"], "Downloading the Test model");
}

TEST_F(ModelDownloadTest, WithoutAnAnnouncedLengthProgressIsMeasuredAgainstTheCatalogueSize)
{
    auto body = body_of(10 * kMiB, 'b');
    auto model = model_for(body);
    // The digest still fits the 10 MiB body, so the doubled size alone must make the download
    // fail. Progress counts against it too: 4 of 20 MiB is 0.2.
    model.size_bytes = 20 * kMiB;
    m_host.serve("ggml-test.bin", body);
    m_host.announce_length(false);

    EXPECT_EQ(error_of([&] { ensure(model); }),
        "The downloaded model was damaged or incomplete. Retry to download it again.");

    auto events = m_events.payloads();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(events[0]["fraction"].get<double>(), 0.2, 0.01);
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownloadTest, APresentFileOfTheRightSizeIsTrustedAndAShortOneReplaced)
{
    auto body = body_of(kMiB, 'c');
    auto model = model_for(body);
    m_host.serve("ggml-test.bin", body);
    // The right length with the wrong content: no request may follow, which shows that a present
    // file is judged by its size and not hashed again.
    write_text(model_file(), std::string(kMiB, 'z'));

    ensure(model);
    EXPECT_EQ(m_host.requests(), 0);
    EXPECT_EQ(read_text(model_file()), std::string(kMiB, 'z'));

    // One byte short is enough to have the file fetched again and replaced.
    write_text(model_file(), std::string(kMiB - 1, 'z'));
    ensure(model);
    EXPECT_EQ(m_host.requests(), 1);
    EXPECT_EQ(read_text(model_file()), body);
}

TEST_F(ModelDownloadTest, ARefusalOrDamagedContentLeavesNoModel)
{
    auto body = body_of(kMiB, 'd');
    auto model = model_for(body);

    // The host now knows only another name, so the request for ggml-test.bin gets a 404.
    m_host.serve("another.bin", body);
    EXPECT_EQ(error_of([&] { ensure(model); }), "The model download was refused (404 Not Found)");
    EXPECT_FALSE(fs::exists(part_file()));

    // Same size but another seed, so only the digest can tell that the content is wrong.
    m_host.serve("ggml-test.bin", body_of(kMiB, 'e'));
    EXPECT_EQ(error_of([&] { ensure(model); }),
        "The downloaded model was damaged or incomplete. Retry to download it again.");
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownloadTest, CancellingStopsBeforeTheNextChunkAndDeletesThePart)
{
    auto body = body_of(10 * kMiB, 'f');
    auto model = model_for(body);
    m_host.serve("ggml-test.bin", body);
    auto cancel = m_cancel;
    // The first progress event, after 4 of the 10 MiB, sets the flag that the download is
    // watching. The cancel thus always falls in the middle of the transfer, without any timing.
    auto emit = [cancel](const std::string&, const core::Json&) { cancel->store(true); };

    auto error = error_of([&] { ensure_model_file(*m_transcriber, model, emit, "project-1", m_cancel); });

    EXPECT_EQ(error, "cancelled");
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownloadTest, ADroppedConnectionIsANetworkErrorAndKeepsThePart)
{
    auto body = body_of(10 * kMiB, 'g');
    auto model = model_for(body);
    m_host.serve("ggml-test.bin", body);
    m_host.drop_after(2 * kMiB);
    // Its size differs from the catalogue's, so a download starts, yet the old file must survive
    // the failure.
    write_text(model_file(), "an earlier, shorter file");

    auto error = error_of([&] { ensure(model); });

    // rfind with position 0 looks only at the start of the text, so this tests for a prefix; what
    // follows it is left open and printed on failure.
    EXPECT_EQ(error.rfind("Network error: ", 0), 0u) << error;
    // Unlike a cancel or a failed check, a lost connection leaves the partial file in place.
    EXPECT_TRUE(fs::exists(part_file()));
    EXPECT_EQ(read_text(model_file()), "an earlier, shorter file");
}

// A host that stops sending half way, the connection left open, does not hold the job for ever:
// after the stall limit the download fails as a network error and leaves no model.
TEST_F(ModelDownloadTest, AHostThatStopsSendingEndsTheDownloadAfterTheStallLimit)
{
    // The stall limit is a load option, so the transcriber from SetUp is replaced by one that
    // waits only a second.
    auto transcriber_options = options();
    transcriber_options.model_base_url = m_host.base_url();
    transcriber_options.model_stall_limit = 1s;
    m_transcriber = load_transcriber(std::move(transcriber_options));
    auto body = body_of(6 * kMiB, 's');
    auto model = model_for(body);
    m_host.serve("ggml-test.bin", body);
    m_host.stall_after(2 * kMiB);

    auto error = error_of([&] { ensure(model); });

    EXPECT_EQ(error.rfind("Network error: ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(model_file()));
    // The raw error keeps its technical prefix; the text for the user is made from it separately
    // and must open with this sentence.
    EXPECT_EQ(transcription_error_message(error).rfind("Could not download the transcription model.", 0), 0u)
        << transcription_error_message(error);
}

TEST_F(ModelDownloadTest, HashesFilesInPiecesAsTheSystemToolDoes)
{
    // The sizes are an empty file, exactly one MiB, one byte more, and three MiB with a remainder
    // of 17 bytes, so that errors at the edge of a piece show up.
    for (size_t size : { size_t(0), kMiB, kMiB + 1, 3 * kMiB + 17 }) {
        auto path = m_folder / ("piece-" + std::to_string(size));
        write_text(path, body_of(size, 'h'));
        EXPECT_EQ(hash_model_file(path), sha256_by_the_system_tool(path)) << size;
    }
    // This is the empty file that the loop wrote, checked against a digest written out here and so
    // without the system tool.
    EXPECT_EQ(
        hash_model_file(m_folder / "piece-0"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto missing = error_of([&] { hash_model_file(m_folder / "missing"); });
    EXPECT_EQ(missing.rfind("File error: ", 0), 0u) << missing;
}

TEST_F(ModelDownloadTest, AModelSourceRowIsDownloadedAndCheckedLikeAPublishedOne)
{
    auto body = body_of(kMiB + 7, 'f');
    auto served = model_for(body);
    m_host.serve("ggml-test.bin", body);
    // Loads a transcriber whose source replaces only the "base" row. The checks below show that
    // "base" keeps its published label and "small" its published file.
    auto with_source = [&](std::string digest) {
        auto transcriber_options = options();
        transcriber_options.model_source
            = ModelSource { m_host.base_url(), { { "base", "ggml-test.bin", std::move(digest), body.size() } } };
        return load_transcriber(std::move(transcriber_options));
    };

    auto transcriber = with_source(std::string(served.sha256));
    const auto& base = transcriber->models().find("base");
    EXPECT_EQ(base.file, "ggml-test.bin");
    EXPECT_EQ(base.label, "Fast");
    EXPECT_EQ(transcriber->models().find("small").file, "ggml-small.bin");
    EXPECT_EQ(transcription_settings_reply(*transcriber)["models"][0]["downloaded"], false);
    EXPECT_EQ(ensure_model_file(*transcriber, base, m_events.emitter(), "project-1", m_cancel), model_file());
    EXPECT_EQ(read_text(model_file()), body);
    auto row = transcription_settings_reply(*transcriber)["models"][0];
    EXPECT_EQ(row["downloaded"], true);
    EXPECT_EQ(row["sizeBytes"], body.size());

    // Without this the file from the first half, having the right size, would be accepted and the
    // wrong digest never compared.
    fs::remove(model_file());
    auto wrong = std::string(served.sha256);
    // Changes one digit into another valid one, so the source is still well formed and only the
    // comparison after the download can fail.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    transcriber = with_source(wrong);
    EXPECT_EQ(error_of([&] {
        ensure_model_file(*transcriber, transcriber->models().find("base"), m_events.emitter(), "project-1", m_cancel);
    }),
        "The downloaded model was damaged or incomplete. Retry to download it again.");
    EXPECT_FALSE(fs::exists(model_file()));
    EXPECT_FALSE(fs::exists(part_file()));
}

TEST_F(ModelDownloadTest, AModelSourceFileIsReadAndItsValuesChecked)
{
    // Right in form though it belongs to no file here: reading a source checks only how its values
    // look and downloads nothing.
    const std::string digest(64, 'a');
    auto source = [&](const std::string& base_url, const std::string& id, const std::string& file,
                      const std::string& sha256, uint64_t size) {
        core::Json json = { { "baseUrl", base_url },
            { "models", core::Json::array({ { { "id", id }, { "file", file }, { "sha256", sha256 }, { "sizeBytes", size } } }) } };
        return json.dump();
    };
    struct Case {
        std::string text;
        std::string error;
    };
    for (const auto& [text, error] : std::vector<Case> {
             { source("http://127.0.0.1:8080/models", "base", "ggml-test.bin", digest, 10), "" },
             { source("https://mirror.example/whisper.cpp/resolve/main", "small", "ggml-small.bin", digest, 10), "" },
             { source("http://mirror.example/models", "base", "ggml-test.bin", digest, 10),
                 "The model source's address http://mirror.example/models is not allowed: it must be an https "
                 "address, or http on this computer, without a slash at its end." },
             { source("https://mirror.example/models/", "base", "ggml-test.bin", digest, 10),
                 "The model source's address https://mirror.example/models/ is not allowed: it must be an https "
                 "address, or http on this computer, without a slash at its end." },
             { source("https://mirror.example", "tiny", "ggml-test.bin", digest, 10), "Unknown transcription model tiny" },
             { source("https://mirror.example", "base", "../ggml-test.bin", digest, 10),
                 "The model source names the file \"../ggml-test.bin\", which is not a plain .bin file name." },
             { source("https://mirror.example", "base", "ggml-test.gguf", digest, 10),
                 "The model source names the file \"ggml-test.gguf\", which is not a plain .bin file name." },
             { source("https://mirror.example", "base", "ggml-test.bin", std::string(64, 'A'), 10),
                 "The model source's digest for base is not 64 lowercase hexadecimal digits." },
             { source("https://mirror.example", "base", "ggml-test.bin", digest, 0),
                 "The model source gives no size for base." },
         }) {
        auto file = m_folder / "model-source.json";
        write_text(file, text);
        EXPECT_EQ(error_of([&] { read_model_source(file); }), error) << text;
    }
    EXPECT_EQ(error_of([&] { read_model_source(m_folder / "missing.json"); }),
        "The model source " + (m_folder / "missing.json").string() + " cannot be read.");
}

TEST(HttpStatusTexts, CarryTheStandardReasonPhrase)
{
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    // 299 has no standard phrase, so the placeholder stands in its place and the number still
    // reaches the reader.
    EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

}

}
