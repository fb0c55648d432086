/*
 * Reads the update manifest and decides whether it offers this platform something newer than the
 * running version. The version text is split into numbers and prerelease parts, which
 * compare_versions orders; read_update_manifest uses that order before it looks at the platform
 * entry. No newer version or no entry for the platform gives an empty result, while a manifest
 * that breaks the expected form throws. The functions share no state.
 */
#include "shell/updater_manifest.h"

#include "core/app_error.h"
#include "core/strict_json.h"

#include <algorithm>
#include <vector>

namespace tovrenic::shell {

namespace {

using core::AppError;

struct Version {
    std::vector<uint64_t> numbers;
    std::vector<std::string> prerelease;
};

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives at least one part, and empty parts are kept: "1..2" yields "1", "" and "2", so that
// parse_version can refuse it.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

std::optional<Version> parse_version(std::string_view text)
{
    // The build part goes first, so a hyphen inside it, as in "1.2.0+a-b", isn't taken for the
    // start of a prerelease.
    text = text.substr(0, text.find('+'));
    auto dash = text.find('-');
    Version version;
    for (auto part : split_dots(text.substr(0, dash))) {
        // Eighteen digits always fit in 64 bits, so stoull can't overflow. An empty text ends here
        // too, as one empty part.
        if (!all_digits(part) || part.size() > 18)
            return std::nullopt;
        version.numbers.push_back(std::stoull(std::string(part)));
    }
    if (dash == std::string_view::npos)
        return version;
    // "1.2.0-beta.2" yields the parts "beta" and "2". A bare trailing hyphen gives one empty part
    // and makes the version invalid.
    for (auto part : split_dots(text.substr(dash + 1))) {
        bool valid = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        });
        if (!valid)
            return std::nullopt;
        version.prerelease.emplace_back(part);
    }
    return version;
}

// Numbers compare by value, so "10" comes after "9", and a number comes before a word. Digits too
// long for stoull are compared as text.
int compare_identifiers(const std::string& a, const std::string& b)
{
    bool a_number = all_digits(a) && a.size() <= 18;
    bool b_number = all_digits(b) && b.size() <= 18;
    if (a_number && b_number) {
        auto x = std::stoull(a), y = std::stoull(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a_number != b_number)
        return a_number ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// A member of another type counts as absent, so "version": 2 reads as no version.
std::optional<std::string> string_member(const core::Json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

}

std::optional<int> compare_versions(std::string_view a, std::string_view b)
{
    auto x = parse_version(a);
    auto y = parse_version(b);
    if (!x || !y)
        return std::nullopt;
    size_t length = std::max(x->numbers.size(), y->numbers.size());
    for (size_t i = 0; i < length; ++i) {
        // Missing numbers count as 0, which makes "1.2" equal to "1.2.0".
        uint64_t p = i < x->numbers.size() ? x->numbers[i] : 0;
        uint64_t q = i < y->numbers.size() ? y->numbers[i] : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    // With equal numbers, a version without prerelease parts is the higher one; two without any
    // are equal.
    if (x->prerelease.empty() || y->prerelease.empty())
        return x->prerelease.empty() == y->prerelease.empty() ? 0 : (x->prerelease.empty() ? 1 : -1);
    for (size_t i = 0; i < std::min(x->prerelease.size(), y->prerelease.size()); ++i) {
        if (int order = compare_identifiers(x->prerelease[i], y->prerelease[i]))
            return order;
    }
    if (x->prerelease.size() == y->prerelease.size())
        return 0;
    // When all shared parts match, the longer list is higher: "1.0.0-beta" comes before
    // "1.0.0-beta.1".
    return x->prerelease.size() < y->prerelease.size() ? -1 : 1;
}

std::optional<UpdateRelease> read_update_manifest(
    std::string_view manifest_text, std::string_view current_version, std::string_view platform_key)
{
    // Text that can't be parsed becomes a JSON null and so fails the object test below with the
    // same message.
    auto manifest = core::parse_json_value(manifest_text, core::reply_reading(kMaxManifestBytes)).value_or(nullptr);
    if (!manifest.is_object())
        throw AppError("the update manifest is not a JSON object.");
    auto version = string_member(manifest, "version");
    if (!version)
        throw AppError("the update manifest names no version.");
    auto order = compare_versions(*version, current_version);
    if (!order)
        throw AppError("the update manifest's version \"" + *version + "\" is not a version number.");
    // This comes before the platform entry is read, so an incomplete entry is no error while
    // nothing newer is offered.
    if (*order <= 0)
        return std::nullopt;

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return std::nullopt;
    auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object())
        return std::nullopt;
    auto url = string_member(*entry, "url");
    auto signature = string_member(*entry, "signature");
    // A platform that isn't listed is normal, but a listed one without both strings is an error.
    if (!url || !signature)
        throw AppError("the update manifest's entry for " + std::string(platform_key) + " lacks its url or signature.");

    UpdateRelease release;
    release.version = *version;
    release.notes = string_member(manifest, "notes");
    // The manifest is moved away here, so whatever is read from it must be read before this line.
    release.raw = std::move(manifest);
    release.package_url = *url;
    release.signature = *signature;
    return release;
}

}
