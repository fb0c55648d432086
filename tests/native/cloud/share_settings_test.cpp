/*
 * Drives the steps between the page's JSON and the cloud: a change is read into a CloudVideoChange
 * and turned into a call with a path and arguments, and rows that come back are read into
 * settings, figures and lists. Export file names, content types and share links go through their
 * own checks. Most tests walk a table of inputs with expected results and print the input when a
 * row fails. The tests use plain values and no fixture, so they share no state and can run in any
 * order.
 */
#include "account/account_changes.h"
#include "cloud/export_upload.h"
#include "cloud/screenshot_sharing.h"
#include "cloud/video_settings.h"
#include "cloud_fixture.h"
#include "error_of.h"
#include "library/library.h"

#include <array>
#include <type_traits>

using namespace tovrenic;
using namespace tovrenic::cloud;
using namespace tovrenic::cloud_test;
using tovrenic::test_support::error_of;

namespace {

// Runs both the reader and the call builder, so a refusal from either step reaches the caller as
// an exception. The refusal test needs only that exception and drops the returned arguments.
Json call_args(const Json& change)
{
    return cloud_video_call(read_cloud_video_change(change), "video-1").args;
}

std::string letters(size_t count, char letter = 'a')
{
    return std::string(count, letter);
}

}

// Reading and building are tested as one path here. The id "video-1" is passed in separately from
// the change, which is why it appears in the expected arguments of every row.
TEST(CloudVideoChange, BuildsTheCallOfEachKindWithItsRules)
{
    struct Case {
        Json change;
        std::string_view path;
        Json args;
    };
    // The long texts show the order of trimming and cutting. A title is trimmed first and then cut
    // at 200: 199 letters plus " and more" make 208 characters, and the cut leaves a space at the
    // end that stays. A description of 4999 letters plus " tail" loses the space as well. A null
    // title is left out, while a missing password and a null cta are sent as null. A cta link gets
    // its scheme and host in lower case, but "/Path/Page" keeps its capitals.
    const Case cases[] = {
        { { { "kind", "details" }, { "title", "  Launch demo \t" } }, "videos:update",
            { { "videoId", "video-1" }, { "title", "Launch demo" } } },
        { { { "kind", "details" }, { "title", letters(250) } }, "videos:update",
            { { "videoId", "video-1" }, { "title", letters(200) } } },
        { { { "kind", "details" }, { "title", letters(199) + " and more" } }, "videos:update",
            { { "videoId", "video-1" }, { "title", letters(199) + " " } } },
        { { { "kind", "details" }, { "description", "   " } }, "videos:update",
            { { "videoId", "video-1" }, { "description", "" } } },
        { { { "kind", "details" }, { "description", letters(4999) + " tail" } }, "videos:update",
            { { "videoId", "video-1" }, { "description", letters(4999) } } },
        { { { "kind", "details" }, { "title", nullptr } }, "videos:update", { { "videoId", "video-1" } } },
        { { { "kind", "permissions" }, { "allowDownload", false } }, "videos:update",
            { { "videoId", "video-1" }, { "allowDownload", false } } },
        { { { "kind", "visibility" }, { "public", false } }, "videoShares:setVisibility",
            { { "videoId", "video-1" }, { "visibility", "private" } } },
        { { { "kind", "regenerateLink" }, { "public", "ignored" } }, "videoShares:regenerate",
            { { "videoId", "video-1" } } },
        { { { "kind", "password" }, { "password", "12345678" } }, "videoPasswords:setPassword",
            { { "videoId", "video-1" }, { "password", "12345678" } } },
        { { { "kind", "password" },
              { "password", "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600" } },
            "videoPasswords:setPassword",
            { { "videoId", "video-1" },
                { "password", "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600" } } },
        { { { "kind", "password" } }, "videoPasswords:setPassword",
            { { "videoId", "video-1" }, { "password", nullptr } } },
        { { { "kind", "cta" }, { "cta", { { "label", "  Book a call " }, { "url", " https://Example.COM " } } } },
            "videos:update",
            { { "videoId", "video-1" },
                { "cta", { { "label", "Book a call" }, { "url", "https://example.com/" } } } } },
        { { { "kind", "cta" }, { "cta", { { "label", letters(100) }, { "url", "HTTPS://EXAMPLE.com/Path/Page" } } } },
            "videos:update",
            { { "videoId", "video-1" },
                { "cta", { { "label", letters(80) }, { "url", "https://example.com/Path/Page" } } } } },
        { { { "kind", "cta" }, { "cta", nullptr } }, "videos:update",
            { { "videoId", "video-1" }, { "cta", nullptr } } },
    };
    for (const auto& [change, path, args] : cases) {
        auto call = cloud_video_call(read_cloud_video_change(change), "video-1");
        EXPECT_EQ(call.path, path) << change;
        // The whole argument object is compared, so a member that should have been left out fails
        // the row just as a wrong value does.
        EXPECT_EQ(call.args, args) << change;
    }
}

// These rows sit just past the accepted ones of the test above: a password of seven characters
// where eight pass, and a blank title where a blank description is sent as empty text.
TEST(CloudVideoChange, RefusesWhatItsRulesDoNotTake)
{
    // Shared by two rows: a link that has a scheme other than http or https, and a label that is
    // blank once trimmed. A link with no scheme, or an empty one, gets the "full link" text
    // instead.
    const std::string both = "Enter both a button label and an http or https link, or clear both.";
    // An empty password is refused as too short. It does not count as a missing one, which the
    // builder sends as null.
    const std::pair<Json, std::string> cases[] = {
        { { { "kind", "details" }, { "title", "   " } }, "Enter a title" },
        { { { "kind", "password" }, { "password", "1234567" } }, "Use at least 8 characters for the password." },
        { { { "kind", "password" }, { "password", "" } }, "Use at least 8 characters for the password." },
        { { { "kind", "cta" }, { "cta", { { "label", "Go" }, { "url", "example.com" } } } },
            "Enter a full link, starting with https://" },
        { { { "kind", "cta" }, { "cta", { { "label", "Go" }, { "url", "" } } } },
            "Enter a full link, starting with https://" },
        { { { "kind", "cta" }, { "cta", { { "label", "Go" }, { "url", "ftp://example.com" } } } }, both },
        { { { "kind", "cta" }, { "cta", { { "label", "  " }, { "url", "https://example.com" } } } }, both },
    };
    for (const auto& [change, text] : cases)
        EXPECT_EQ(error_of([&] { call_args(change); }), text) << change;
}

// The members of a change as one text, for comparing readings.
std::string fields_of(const CloudVideoChange& change)
{
    // An empty optional prints as "-", which keeps "not given" apart from a given false. Reading
    // `allowDownload` as false therefore differs from not reading it.
    auto text = [](const auto& value) -> std::string {
        if (!value)
            return "-";
        // The choice has to be made at compile time: one lambda serves both bool and string
        // members, and neither return statement would compile for the other type.
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, bool>)
            return *value ? "true" : "false";
        else
            return *value;
    };
    // The kind comes first as its number, followed by eight members in a fixed order. A details
    // change with nothing set reads as that number and eight dashes. `isPublic` is a plain flag
    // here, so false prints as "-" too.
    return std::to_string(static_cast<int>(change.kind)) + " " + text(change.title) + " " + text(change.description)
        + " " + text(change.allowComments) + " " + text(change.allowReactions) + " " + text(change.allowDownload) + " "
        + (change.cta ? change.cta->label + "|" + change.cta->url : "-") + " " + (change.isPublic ? "public" : "-")
        + " " + text(change.password);
}

TEST(CloudVideoChange, TheReaderTakesEachKindWithNullAndAbsentCarryingNoValue)
{
    using Kind = CloudVideoChange::Kind;
    // Builds the expected text from a fresh change through the same `fields_of`, so a row states
    // only the members that it expects to differ from the defaults.
    auto of = [](Kind kind, auto fill) {
        CloudVideoChange change;
        change.kind = kind;
        fill(change);
        return fields_of(change);
    };
    // Leaves the change as constructed, for rows in which the reader must set nothing but the
    // kind.
    auto nothing = [](CloudVideoChange&) {};
    // The rows are JSON texts so that member order and explicit nulls are part of the input:
    // "kind" may come after other members. Unknown members are passed over, such as "extra" inside
    // the cta. The number given as title with regenerateLink raises no error, because that kind
    // does not read a title.
    const std::pair<const char*, std::string> cases[] = {
        { R"({"kind":"details"})", of(Kind::Details, nothing) },
        { R"({"title":"Demo","kind":"details","description":null})",
            of(Kind::Details, [](CloudVideoChange& c) { c.title = "Demo"; }) },
        { R"({"kind":"permissions","allowDownload":false,"allowComments":null})",
            of(Kind::Permissions, [](CloudVideoChange& c) { c.allowDownload = false; }) },
        { R"({"kind":"cta"})", of(Kind::Cta, nothing) },
        { R"({"kind":"cta","cta":null})", of(Kind::Cta, nothing) },
        { R"({"kind":"cta","cta":{"label":"Book a call","url":"https://x.example","extra":1}})",
            of(Kind::Cta,
                [](CloudVideoChange& c) {
                    // The reader keeps the link as written, without the slash after the host that
                    // the call builder adds. Tidying belongs to the later step.
                    c.cta = CloudCta { "Book a call", "https://x.example" };
                }) },
        { R"({"kind":"visibility","public":false})", of(Kind::Visibility, nothing) },
        { R"({"public":true,"kind":"visibility"})",
            of(Kind::Visibility, [](CloudVideoChange& c) { c.isPublic = true; }) },
        { R"({"kind":"regenerateLink","public":true,"title":3})", of(Kind::RegenerateLink, nothing) },
        { R"({"kind":"password"})", of(Kind::Password, nothing) },
        { R"({"kind":"password","password":"s3cret"})",
            of(Kind::Password, [](CloudVideoChange& c) { c.password = "s3cret"; }) },
        // Members of other kinds are not read.
        { R"({"kind":"details","allowDownload":"yes"})", of(Kind::Details, nothing) },
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(fields_of(read_cloud_video_change(Json::parse(json))), expected) << json;
}

// These errors concern the shape of the JSON and come from the reader alone, before the rules for
// lengths and links are applied.
TEST(CloudVideoChange, TheReaderRefusesMalformedChanges)
{
    // Each fragment is the backquoted member that the message must name. Kinds are matched with
    // their case, so "Details" is refused with the list of the six known kinds. `public` is
    // required for visibility: absent and null are both errors there, unlike the optional members
    // of the other kinds.
    const std::pair<Json, std::string_view> cases[] = {
        { { { "kind", "visibility" } }, "`public`" },
        { { { "kind", "visibility" }, { "public", nullptr } }, "`public`" },
        { { { "kind", "Details" } }, "`details`, `permissions`, `cta`, `visibility`, `regenerateLink`, `password`" },
        { { { "title", "x" } }, "`kind`" },
        { { { "kind", 3 } }, "`kind`" },
        { { { "kind", "permissions" }, { "allowComments", "yes" } }, "`allowComments`" },
        { { { "kind", "cta" }, { "cta", { { "label", "Go" } } } }, "`cta.url`" },
        { { { "kind", "visibility" }, { "public", "true" } }, "`public`" },
        { { { "kind", "cta" }, { "cta", "Go" } }, "`cta`" },
        { { { "kind", "details" }, { "title", Json::array({ "a" }) } }, "`title`" },
        { Json::array({ "details" }), "`kind`" },
    };
    for (const auto& [change, fragment] : cases) {
        try {
            read_cloud_video_change(change);
            // Without this line a change that is wrongly accepted would pass unnoticed, since the
            // check in the handler runs only after a throw.
            ADD_FAILURE() << "read " << change;
        } catch (const std::invalid_argument& error) {
            // Only part of the message is compared, which leaves the wording around the member's
            // name free to change. An exception of another type is not caught here and fails the
            // test.
            EXPECT_NE(std::string_view(error.what()).find(fragment), std::string_view::npos) << error.what();
        }
    }
}

TEST(CloudVideoState, ReadsTheVideoWithItsDefaultsAndWholeFigures)
{
    // Each odd value falls back without an error: "Public" with a capital does not count as
    // public, an empty token gives no share link, and a cta without a url is dropped as a whole.
    auto bare = read_video_settings(
        Json { { "_id", "v1" }, { "visibility", "Public" }, { "shareToken", "" }, { "cta", { { "label", "Go" } } } },
        "https://site.example//");
    EXPECT_EQ(bare.videoId, "v1");
    EXPECT_FALSE(bare.isPublic);
    EXPECT_EQ(bare.shareUrl, std::nullopt);
    // With nothing said in the row, comments and reactions are on and downloads are off.
    EXPECT_TRUE(bare.allowComments);
    EXPECT_TRUE(bare.allowReactions);
    EXPECT_FALSE(bare.allowDownload);
    EXPECT_FALSE(bare.hasPassword);
    EXPECT_FALSE(bare.cta.has_value());

    // Both slashes at the end of the site address are dropped before "/v/" and the token are
    // added. The row has no "_id", which is why the dump below shows an empty videoId.
    auto full
        = read_video_settings(Json { { "visibility", "public" }, { "shareToken", "tok" },
                                  { "cta", { { "label", "Go" }, { "url", "https://x.example/" }, { "extra", 1 } } } },
            "https://site.example//");
    EXPECT_TRUE(full.isPublic);
    EXPECT_EQ(full.shareUrl, "https://site.example/v/tok");
    ASSERT_TRUE(full.cta.has_value());
    EXPECT_EQ(full.cta->url, "https://x.example/");

    // An array in place of a row does not throw, and `allowComments` stays at its default.
    EXPECT_EQ(read_video_settings(Json::array({ 1 }), "https://site.example").allowComments, true);

    // Figures become whole, non-negative numbers: 2.0 reads as 2, 41.5 rounds to 42 and -1 is
    // raised to 0.
    auto figures = read_video_analytics(Json {
        { "totalViews", 3 }, { "uniqueViewers", 2.0 }, { "avgPercentWatched", 41.5 }, { "completionRate", -1 } });
    EXPECT_EQ(figures.views, 3u);
    EXPECT_EQ(figures.viewers, 2u);
    EXPECT_EQ(figures.avgPercentWatched, 42u);
    EXPECT_EQ(figures.completionRate, 0u);
    // 1e30 is larger than 64 bits can hold and is held at the largest value, since converting such
    // a double directly would be undefined.
    EXPECT_EQ(read_video_analytics(Json { { "totalViews", 1e30 } }).views, UINT64_MAX);

    // Only the settings are filled in, so the state must still be "ready" with analytics written
    // as null.
    CloudVideoRead read;
    read.settings = full;
    auto state = cloud_video_state_json(read);
    // Comparing the dumped text fixes the order of the members along with their values. It also
    // shows that the "extra" member of the cta is not passed on.
    EXPECT_EQ(state.dump(),
        R"({"status":"ready","settings":{"videoId":"","title":"","description":"","public":true,)"
        R"("shareUrl":"https://site.example/v/tok","hasPassword":false,"allowComments":true,"allowReactions":true,)"
        R"("allowDownload":false,"cta":{"label":"Go","url":"https://x.example/"}},"analytics":null})");
}

TEST(ExportFileNames, TakeOnlyPlainNamesWithAVideoEnding)
{
    constexpr std::array<std::string_view, 3> endings { ".mp4", ".mov", ".webm" };
    // The length limit counts the ending: 156 letters and ".mp4" make 160 characters and pass,
    // while 161 do not. Endings match in any case. A leading dot, two dots in a row, a space and a
    // letter outside ASCII are each refused.
    const std::pair<std::string, bool> cases[] = {
        { "Clip-16x9.MP4", true },
        { "clip_1.webm", true },
        { "clip.mov", true },
        { ".clip.mp4", false },
        { "clip..mp4", false },
        { "my clip.mp4", false },
        { "clip.gif", false },
        { "", false },
        { "clip\xC3\xA9.mp4", false },
        { letters(156) + ".mp4", true },
        { letters(157) + ".mp4", false },
    };
    for (const auto& [name, allowed] : cases)
        EXPECT_EQ(check_export_file_name(name, endings), allowed) << name;
}

TEST(ExportFileNames, ContentTypesComeDownToThreeVideoTypes)
{
    // Parameters after ";" are cut off, then spaces and case are evened out before the comparison.
    // An empty or unknown type falls back to video/mp4.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "video/webm;codecs=vp9,opus", "video/webm" },
        { " VIDEO/QUICKTIME ", "video/quicktime" },
        { "", "video/mp4" },
        { "video/x-matroska", "video/mp4" },
        { "video/mp4; codecs=avc1", "video/mp4" },
    };
    for (const auto& [mime, type] : cases)
        EXPECT_EQ(video_content_type(mime), type) << mime;
}

TEST(ShareLinks, OnlyThisSitesScreenshotLinksAreKept)
{
    // The site ends in a slash and the accepted links still have a single one before "s", so that
    // slash must not be doubled when the two are compared.
    const std::string site = "https://site.example/";
    const std::string token = std::string(24, 'a');
    // A token is 24 to 64 hexadecimal digits in either case, and the rows with 23 and 65 lie just
    // outside. The one ending in "g" has the right length but a wrong digit. A kept link comes
    // back unchanged, capitals included.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        { "https://site.example/s/" + token, "https://site.example/s/" + token },
        { "https://site.example/s/" + std::string(64, 'F'), "https://site.example/s/" + std::string(64, 'F') },
        { "https://site.example/s/" + std::string(23, 'a'), std::nullopt },
        { "https://site.example/s/" + std::string(65, 'a'), std::nullopt },
        { "https://site.example/s/" + std::string(23, 'a') + "g", std::nullopt },
        { "https://other.example/s/" + token, std::nullopt },
        { "https://site.example//s/" + token, std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto& [link, kept] : cases)
        EXPECT_EQ(normalize_share_url(link, site), kept) << link.value_or("none");
}

TEST(ShareLinks, ListedScreenshotsReadAsAWhole)
{
    // The second entry is an array, which is read by position: the id first, then the url.
    auto list = read_listed_screenshots(Json::array(
        { { { "_id", "a" }, { "url", "https://x/a" }, { "title", "extra" } }, Json::array({ "b", "https://x/b" }) }));
    // Stops the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, "b");
    EXPECT_EQ(list[1].url, "https://x/b");
    // One entry without a url fails the whole list, even though the first entry is complete. The
    // caller never gets a partly read list.
    EXPECT_NE(error_of([] {
        read_listed_screenshots(Json::array({ { { "_id", "a" }, { "url", "u" } }, { { "_id", "b" } } }));
    }),
        "");
}
