#include "cloud/cloud_image.h"
#include "cloud_fixture.h"
#include "error_of.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <thread>

namespace tovrenic::cloud_test {
namespace {

using test_support::error_of;

const std::string kPng = "\x89PNG\r\n\x1a\n";

// An image host on 127.0.0.1: bodies by path, with a status, and optionally without a length.
class ImageHost {
public:
    struct Answer {
        int status { 200 };
        std::string body;
        bool chunked { false };
        std::string location;
    };

    ImageHost()
    {
        m_server.Get(R"(/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            Answer answer;
            {
                std::lock_guard lock(m_mutex);
                answer = m_answers[request.matches[1]];
                ++m_hits[request.matches[1]];
            }
            response.status = answer.status;
            if (!answer.location.empty())
                response.set_header("Location", answer.location);
            auto body = std::make_shared<std::string>(std::move(answer.body));
            if (answer.chunked) {
                response.set_chunked_content_provider("image/png", [body](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    sink.write(body->data() + offset, std::min<size_t>(body->size() - offset, 65536));
                    return true;
                });
                return;
            }
            response.set_content(*body, "image/png");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~ImageHost()
    {
        m_server.stop();
        m_thread.join();
    }

    std::string put(const std::string& name, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[name] = std::move(answer);
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name;
    }

    int hits(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        return m_hits[name];
    }

private:
    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_hits;
};

std::string png_of_size(size_t size)
{
    auto bytes = kPng;
    bytes.resize(size, 'p');
    return bytes;
}

class CloudImageTest : public CloudTest {
protected:
    std::string fetched(const std::string& url)
    {
        auto bytes = cloud::fetch_cloud_image(*cloud, url);
        return std::string(bytes.begin(), bytes.end());
    }

    ImageHost host;
};

TEST_F(CloudImageTest, TakesFortyMebibytesDeclaredOrReceivedAndNotOneByteMore)
{
    constexpr size_t limit = cloud::kMaxCloudImageBytes;
    ASSERT_EQ(limit, 41'943'040u);
    for (bool chunked : { false, true }) {
        SCOPED_TRACE(chunked ? "without a declared length" : "with a declared length");
        auto exact = host.put("exact", { 200, png_of_size(limit), chunked, "" });
        auto over = host.put("over", { 200, png_of_size(limit + 1), chunked, "" });
        EXPECT_EQ(fetched(exact).size(), limit);
        EXPECT_EQ(error_of([&] { fetched(over); }), "That image is too large to read");
    }
}

TEST_F(CloudImageTest, JudgesTheStatusAndRefusesRedirects)
{
    struct Case {
        int status;
        std::string location;
        std::string expected;
    };
    auto elsewhere = "http://127.0.0.2:9/image.png";
    const Case cases[] = {
        { 203, "", "" },
        { 404, "", "Tovrenic storage refused the image (404 Not Found)" },
        { 403, "", "Tovrenic storage refused the image (403 Forbidden)" },
        { 599, "", "Tovrenic storage refused the image (599 <unknown status code>)" },
        { 302, elsewhere, "Tovrenic storage refused the image (302 Found)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto url = host.put("status" + std::to_string(c.status), { c.status, kPng + "body", false, c.location });
        if (c.expected.empty())
            EXPECT_EQ(fetched(url), kPng + "body");
        else
            EXPECT_EQ(error_of([&] { fetched(url); }), c.expected);
    }
}

TEST_F(CloudImageTest, AcceptsOnlyPngJpegAndWebpByTheirLeadingBytes)
{
    struct Case {
        std::string body;
        bool accepted;
    };
    const std::string riff_webp = std::string("RIFF") + "\x01\x02\x03\x04" + "WEBP";
    const Case cases[] = {
        { "\x89PNG", true },
        { "\x89PN", false },
        { "\xFF\xD8\xFF", true },
        { "\xFF\xD8", false },
        { riff_webp, false },
        { riff_webp + "V", true },
        { std::string("RIFF") + "\x01\x02\x03\x04" + "WAVEfmt ", false },
        { "GIF89a and more", false },
        { "", false },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        auto url = host.put("kind" + std::to_string(n++), { 200, c.body, false, "" });
        if (c.accepted)
            EXPECT_EQ(fetched(url), c.body);
        else
            EXPECT_EQ(error_of([&] { fetched(url); }), "That image is not a PNG, JPEG or WebP image");
    }
}

TEST_F(CloudImageTest, FindsTheScreenshotInTheListAndFetchesItsImage)
{
    auto image = host.put("shot.png", { 200, kPng + "shot", false, "" });
    auto other = host.put("other.png", { 200, kPng + "other", false, "" });
    standin().script({ { "fn", "screenshots:list" },
        { "value",
            Json::array({ { { "_id", "aaa" }, { "url", other } }, { { "_id", "bbb" }, { "url", image } },
                { { "_id", "bbb" }, { "url", other } }, { { "_id", "gone" }, { "url", nullptr } },
                { { "_id", "gone" }, { "url", image } }, { { "_id", "nourl" } } }) } });

    auto bytes = cloud::cloud_screenshot_image(*cloud, "bbb");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPng + "shot");
    for (const char* id : { "gone", "nourl", "ccc" })
        EXPECT_EQ(error_of([&] { cloud::cloud_screenshot_image(*cloud, id); }), "That screenshot is no longer on Tovrenic")
            << id;
    EXPECT_EQ(host.hits("other.png"), 0);
}

TEST_F(CloudImageTest, RefusesScreenshotIdsBeforeAnyRequest)
{
    for (const std::string& id : { std::string("abc-def"), std::string(), std::string(65, 'a'), std::string("a_b") })
        EXPECT_EQ(error_of([&] { cloud::cloud_screenshot_image(*cloud, id); }), "Not a Tovrenic screenshot") << id;
    EXPECT_TRUE(backend_requests().empty());
}

TEST_F(CloudImageTest, ServesScreenshotsStoredInTheCloud)
{
    auto stored = standin().store_file(kPng + "stored", "image/png");
    standin().control("POST", "tables/screenshots",
        { { "title", "Stored" }, { "storageId", stored["storageId"] }, { "shared", false } });
    auto listed = standin().table("screenshots");
    ASSERT_EQ(listed.size(), 1u);

    auto bytes = cloud::cloud_screenshot_image(*cloud, listed[0]["_id"].get<std::string>());

    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPng + "stored");
}

}
}
