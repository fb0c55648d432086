// Reading a share-settings change of a cloud video as the page sends it.
#include "account/cloud_video_change.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::account;

namespace {

struct AcceptedCase {
    const char* json;
    CloudVideoChange expected;
};

TEST(CloudVideoChange, ReadsEachKindWithNullAndAbsentCarryingNoValue)
{
    const AcceptedCase cases[] = {
        { R"({"kind":"details"})", CloudVideoDetails {} },
        { R"({"title":"Demo","kind":"details","description":null})", CloudVideoDetails { "Demo", std::nullopt } },
        { R"({"kind":"permissions","allowDownload":false,"allowComments":null})",
            CloudVideoPermissions { std::nullopt, std::nullopt, false } },
        { R"({"kind":"cta"})", CloudVideoCta {} },
        { R"({"kind":"cta","cta":null})", CloudVideoCta {} },
        { R"({"kind":"cta","cta":{"label":"Book a call","url":"https://x.example","extra":1}})",
            CloudVideoCta { Cta { "Book a call", "https://x.example" } } },
        { R"({"kind":"visibility","public":false})", CloudVideoVisibility { false } },
        { R"({"public":true,"kind":"visibility"})", CloudVideoVisibility { true } },
        { R"({"kind":"regenerateLink","public":true,"title":3})", CloudVideoRegenerateLink {} },
        { R"({"kind":"password"})", CloudVideoPassword {} },
        { R"({"kind":"password","password":"s3cret"})", CloudVideoPassword { "s3cret" } },
        { R"({"kind":"details","allowDownload":"yes"})", CloudVideoDetails {} },
    };
    for (const auto& test : cases)
        EXPECT_EQ(read_cloud_video_change(core::Json::parse(test.json)), test.expected) << test.json;
}

TEST(CloudVideoChange, RefusesWithTheReadersMessage)
{
    const std::pair<const char*, const char*> cases[] = {
        { R"({"public":true})", "missing field `kind`" },
        { R"({"kind":"visibility"})", "missing field `public`" },
        { R"({"kind":"visibility","public":"true"})",
            "invalid type for `public`: string \"true\", expected a boolean" },
        { R"({"kind":"visibility","public":null})", "invalid type for `public`: null, expected a boolean" },
        { R"({"kind":"Visibility","public":true})",
            "unknown variant `Visibility`, expected one of `details`, `permissions`, `cta`, `visibility`, "
            "`regenerateLink`, `password`" },
        { R"({"kind":"cta","cta":{"label":"Go"}})", "missing field `url`" },
        { R"({"kind":"cta","cta":"Go"})", "invalid type for `cta`: string \"Go\", expected a map" },
        { R"({"kind":"permissions","allowComments":1})",
            "invalid type for `allowComments`: integer `1`, expected a boolean" },
        { R"({"kind":"details","title":["a"]})", "invalid type for `title`: sequence, expected a string" },
        { R"({"kind":7})", "invalid type for `kind`: integer `7`, expected a string" },
        { R"(["details"])", "invalid type: sequence, expected a map" },
    };
    for (const auto& [json, message] : cases) {
        try {
            read_cloud_video_change(core::Json::parse(json));
            ADD_FAILURE() << json << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), message) << json;
        }
    }
}

}
