/*
 * Turns the JSON object sent by the page into one alternative of CloudVideoChange, or throws
 * std::invalid_argument. The reader first makes sure it has an object with a text under kind, then
 * uses that text to choose which members to read. The helpers above it look a member up and
 * separate absent, null, wrongly typed and usable values, and their type errors share one wording.
 * No state is kept between calls.
 */
#include "account/cloud_video_change.h"

#include <array>
#include <stdexcept>

namespace tovrenic::account {

namespace {

// Serves only the error text for an unknown kind. The branches below compare against their own
// literals, so a new kind has to be added in both places.
constexpr std::array<std::string_view, 6> kKinds { "details", "permissions", "cta", "visibility", "regenerateLink",
    "password" };

// Texts and numbers are shown with their value through dump(), which quotes and escapes text;
// arrays and objects are named without their content.
std::string type_name(const core::Json& value)
{
    switch (value.type()) {
    case core::Json::value_t::null:
        return "null";
    case core::Json::value_t::boolean:
        return "boolean `" + value.dump() + "`";
    case core::Json::value_t::string:
        return "string " + value.dump();
    case core::Json::value_t::number_integer:
    case core::Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case core::Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case core::Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

[[noreturn]] void wrong_type(std::string_view key, const core::Json& value, std::string_view expected)
{
    throw std::invalid_argument(
        "invalid type for `" + std::string(key) + "`: " + type_name(value) + ", expected " + std::string(expected));
}

// The pointer refers into json, so it is valid only while json lives unchanged.
const core::Json* member(const core::Json& json, std::string_view key)
{
    auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
}

std::optional<std::string> optional_string(const core::Json& json, std::string_view key)
{
    const auto* value = member(json, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        wrong_type(key, *value, "a string");
    return value->get<std::string>();
}

std::string required_string(const core::Json& json, std::string_view key)
{
    const auto* value = member(json, key);
    if (!value)
        throw std::invalid_argument("missing field `" + std::string(key) + "`");
    // Null fails here instead of counting as absent, so a button with a null label is refused.
    if (!value->is_string())
        wrong_type(key, *value, "a string");
    return value->get<std::string>();
}

std::optional<bool> optional_boolean(const core::Json& json, std::string_view key)
{
    const auto* value = member(json, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_boolean())
        wrong_type(key, *value, "a boolean");
    return value->get<bool>();
}

std::optional<Cta> optional_cta(const core::Json& json)
{
    const auto* value = member(json, "cta");
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_object())
        wrong_type("cta", *value, "a map");
    // Braced initialisers run left to right, so when both members are missing the message names
    // label.
    return Cta { required_string(*value, "label"), required_string(*value, "url") };
}

}

CloudVideoChange read_cloud_video_change(const core::Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("invalid type: " + type_name(json) + ", expected a map");
    const auto* kind_value = member(json, "kind");
    if (!kind_value)
        throw std::invalid_argument("missing field `kind`");
    if (!kind_value->is_string())
        wrong_type("kind", *kind_value, "a string");
    auto kind = kind_value->get<std::string>();
    if (kind == "details")
        return CloudVideoDetails { optional_string(json, "title"), optional_string(json, "description") };
    if (kind == "permissions") {
        return CloudVideoPermissions { optional_boolean(json, "allowComments"),
            optional_boolean(json, "allowReactions"), optional_boolean(json, "allowDownload") };
    }
    if (kind == "cta")
        return CloudVideoCta { optional_cta(json) };
    if (kind == "visibility") {
        // isPublic is a plain bool with no way to say unset, so absent and null both throw here.
        const auto* value = member(json, "public");
        if (!value)
            throw std::invalid_argument("missing field `public`");
        if (!value->is_boolean())
            wrong_type("public", *value, "a boolean");
        return CloudVideoVisibility { value->get<bool>() };
    }
    if (kind == "regenerateLink")
        return CloudVideoRegenerateLink {};
    if (kind == "password")
        return CloudVideoPassword { optional_string(json, "password") };
    std::string expected;
    // Only the first name goes without a comma in front, and the names follow the order of kKinds.
    for (auto name : kKinds)
        expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
    throw std::invalid_argument("unknown variant `" + kind + "`, expected one of " + expected);
}

}
