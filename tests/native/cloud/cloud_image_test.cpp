#include "cloud/cloud_image.h"
#include "cloud_fixture.h"
#include "core/own_ports.h"
#include "error_of.h"
#include "media_host.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

namespace tovrenic::cloud_test {
namespace {

using test_support::error_of;

const std::string kPng = "\x89PNG\r\n\x1a\n";

// A body of exactly the given size that still passes the type check. A size under eight would cut
// into the signature.
std::string png_of_size(size_t size)
{
    auto bytes = kPng;
    bytes.resize(size, 'p');
    return bytes;
}

class CloudImageTest : public CloudTest {
protected:
    // The test's host is storage on another port of the site's own computer, as a self-hosted site's
    // is.
    std::string fetched(const std::string& url)
    {
        auto bytes = cloud::fetch_cloud_image(*cloud, url);
        return std::string(bytes.begin(), bytes.end());
    }

    MediaHost host;
};

TEST_F(CloudImageTest, TakesFortyMebibytesDeclaredOrReceivedAndNotOneByteMore)
{
    constexpr size_t limit = cloud::kMaxCloudImageBytes;
    // Pins the limit to 40 * 1024 * 1024 = 41,943,040 bytes. A chunked reply declares no length,
    // so there the limit has to be applied to the bytes as they arrive.
    ASSERT_EQ(limit, 41'943'040u);
    for (bool chunked : { false, true }) {
        SCOPED_TRACE(chunked ? "without a declared length" : "with a declared length");
        auto exact = host.put("exact", { 200, png_of_size(limit), chunked, "", std::nullopt });
        auto over = host.put("over", { 200, png_of_size(limit + 1), chunked, "", std::nullopt });
        EXPECT_EQ(fetched(exact).size(), limit);
        EXPECT_EQ(error_of([&] { fetched(over); }), "That image is too large to read");
    }
}

TEST_F(CloudImageTest, StorageBesideTheSiteIsReachedOnlyForASiteOnThisComputerOrNetwork)
{
    auto url = host.put("beside", { 200, kPng + "beside", false, "", std::nullopt });
    EXPECT_EQ(fetched(url), kPng + "beside");

    // The same storage handed out by a site on the public internet.
    auto public_folder = folder / "public-site";
    fs::create_directories(public_folder);
    write_file(public_folder / "settings.json",
        core::to_pretty_json({ { "webUrl", "https://93.184.216.34" }, { "convexUrl", "https://93.184.216.34" } }));
    auto public_site = account::load_cloud_state(public_folder, {});
    // The URL is the one that worked above. What changes is the site the client belongs to, so the
    // refusal depends on the two together.
    auto refusal = error_of([&] { cloud::fetch_cloud_image(*public_site, url); });
    EXPECT_NE(refusal.find("on this computer or a private network"), std::string::npos) << refusal;

    // One of the program's own ports, even for a site on this computer.
    {
        // The port counts as the program's own while this object lives. The fetch after the block
        // works again, so the entry ends with the object.
        core::OwnPort own(host.port());
        auto own_refusal = error_of([&] { fetched(url); });
        EXPECT_NE(own_refusal.find("one of its own ports"), std::string::npos) << own_refusal;
    }
    EXPECT_EQ(fetched(url), kPng + "beside");
    // Two hits for four attempts: both refusals came before the host was asked.
    EXPECT_EQ(host.hits("beside"), 2);
}

TEST_F(CloudImageTest, JudgesTheStatusAndRefusesRedirects)
{
    struct Case {
        int status;
        std::string location;
        // An empty text means that the fetch succeeds.
        std::string expected;
    };
    // The error names the 302 itself and not a failure to reach this target, which shows that the
    // redirect was not followed.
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
        auto url = host.put("status" + std::to_string(c.status), { c.status, kPng + "body", false, c.location, std::nullopt });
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
    // This is twelve bytes long. The cases below refuse it as it is and accept it with one byte
    // more, while PNG needs four bytes and JPEG three.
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
        auto url = host.put("kind" + std::to_string(n++), { 200, c.body, false, "", std::nullopt });
        if (c.accepted)
            EXPECT_EQ(fetched(url), c.body);
        else
            EXPECT_EQ(error_of([&] { fetched(url); }), "That image is not a PNG, JPEG or WebP image");
    }
}

TEST_F(CloudImageTest, FindsTheScreenshotInTheListAndFetchesItsImage)
{
    auto image = host.put("shot.png", { 200, kPng + "shot", false, "", std::nullopt });
    auto other = host.put("other.png", { 200, kPng + "other", false, "", std::nullopt });
    // The first entry with a matching id decides. The second "bbb" is ignored, so other.png gets
    // no hits, and "gone" fails on its null url although a later entry has one.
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
    // A hyphen, nothing, 65 characters and an underscore are refused in turn. Video ids differ
    // here: they may hold an underscore.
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
