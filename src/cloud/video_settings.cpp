/*
 * Reads and changes the cloud copy of a recording for the share panel. The entry points load the
 * project, check that its copy is on the configured site and belongs to the active tenant, and
 * only then ask the backend about the video; the tenant key from that check goes with each later
 * call. A change travels from JSON to CloudVideoChange to CloudVideoCall, where its rules are
 * applied before anything is sent. Replies are read leniently, with defaults, while changes are
 * read strictly and throw. After a change the settings are fetched again instead of being worked
 * out locally.
 */
#include "cloud/video_settings.h"

#include "account/site_url.h"
#include "account/tenants.h"
#include "account/token_broker.h"
#include "cloud/backend_call.h"
#include "cloud/storage_upload.h"
#include "core/app_error.h"
#include "core/text.h"
#include "core/url.h"
#include "library/titles.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tovrenic::cloud {

namespace {

using core::AppError;
using core::Json;

// Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx. The two
// bytes C3 A9 of "é" count as one; a symbol built from several code points counts as several.
size_t character_count(std::string_view text)
{
    size_t count = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

// Only A to Z change, so the result does not depend on the locale and the bytes of multi-byte
// characters stay intact.
std::string lower_ascii(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Accepts the button as an object with both texts or as a two-element array of label and url. Any
// other shape, null included, reads as no button.
std::optional<CloudCta> read_reply_cta(const Json& value)
{
    if (value.is_object()) {
        auto label = value.find("label");
        auto url = value.find("url");
        if (label == value.end() || url == value.end() || !label->is_string() || !url->is_string())
            return std::nullopt;
        return CloudCta { label->get<std::string>(), url->get<std::string>() };
    }
    if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string())
        return CloudCta { value[0].get<std::string>(), value[1].get<std::string>() };
    return std::nullopt;
}

uint64_t whole_figure(const Json& reply, const char* key)
{
    auto found = reply.find(key);
    if (found == reply.end() || !found->is_number())
        return 0;
    // Unsigned values must be tested first: is_number_integer is true for them too, and one above
    // the int64_t maximum would turn negative there and end up as 0.
    if (found->is_number_unsigned())
        return found->get<uint64_t>();
    if (found->is_number_integer())
        return found->get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(found->get<int64_t>());
    double number = found->get<double>();
    if (!std::isfinite(number) || number < 0)
        return 0;
    double rounded = std::round(number);
    // As a double this literal is 2^64, the first value that does not fit, so the comparison has
    // to be >= to keep the cast defined. Smaller figures are just rounded, for example 41.5 to 42.
    if (rounded >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rounded);
}

// Treats null like a missing member. The pointer refers into `object`, so it must not outlive it.
const Json* member(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

// Missing and null both give nothing, but a wrong type throws: {"title": 5} is refused instead of
// being taken as no change.
std::optional<std::string> optional_text(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw std::invalid_argument(std::string("`") + key + "` must be a text or null");
    return value->get<std::string>();
}

std::optional<bool> optional_bool(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        throw std::invalid_argument(std::string("`") + key + "` must be a boolean or null");
    return value->get<bool>();
}

// Shared by two refusals: an empty label and a link whose scheme is neither http nor https.
const char* const kCtaBothText = "Enter both a button label and an http or https link, or clear both.";

}

// The answer holds its own copy of the CloudCopy or server text, so it stays valid after the
// project is gone.
CopyOnSite cloud_copy_on_site(const std::optional<library::CloudCopy>& copy, std::string_view web_url)
{
    if (!copy)
        return NoCloudCopy {};
    if (account::without_trailing_slashes(copy->server) != account::without_trailing_slashes(web_url))
        return CopyOnOtherSite { copy->server };
    return *copy;
}

bool copy_of_other_tenant(const library::CloudCopy& copy, const std::optional<std::string>& active_org)
{
    return copy.org_id != active_org;
}

account::TenantKey check_recording_tenant(account::Cloud& cloud, const library::CloudCopy& copy)
{
    // Callers should pass the returned key on to their backend calls. It is the one that was
    // compared with the copy, whereas asking for the active tenant again could give a different
    // one.
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    if (copy_of_other_tenant(copy, tenant.wanted_organization()))
        throw AppError(account::tenant_mismatch_message("recording", copy.org_name));
    return tenant;
}

// A reply that is not an object gives the struct's own defaults, so this never fails on a
// malformed reply.
CloudVideoSettings read_video_settings(const Json& video, std::string_view web_url)
{
    CloudVideoSettings settings;
    if (!video.is_object())
        return settings;
    auto text = [&](const char* key) {
        auto found = video.find(key);
        return found != video.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    auto flag = [&](const char* key, bool fallback) {
        auto found = video.find(key);
        return found != video.end() && found->is_boolean() ? found->get<bool>() : fallback;
    };
    settings.videoId = text("_id");
    settings.title = text("title");
    settings.description = text("description");
    // Anything other than "public", including a missing visibility, counts as not public.
    settings.isPublic = text("visibility") == "public";
    auto token = text("shareToken");
    // Without a token there is no link and shareUrl stays absent. Trailing slashes are removed
    // first so that exactly one stands before "v".
    if (!token.empty())
        settings.shareUrl = account::without_trailing_slashes(web_url) + "/v/" + token;
    settings.hasPassword = flag("hasPassword", false);
    // These fallbacks repeat the defaults in CloudVideoSettings and must be kept in step with
    // them, because a reply that is not an object returns those directly.
    settings.allowComments = flag("allowComments", true);
    settings.allowReactions = flag("allowReactions", true);
    settings.allowDownload = flag("allowDownload", false);
    if (auto cta = video.find("cta"); cta != video.end())
        settings.cta = read_reply_cta(*cta);
    return settings;
}

CloudVideoAnalytics read_video_analytics(const Json& reply)
{
    // The figures fill the struct by position and share one type, so a changed order would compile
    // and show the wrong numbers.
    return { whole_figure(reply, "totalViews"), whole_figure(reply, "uniqueViewers"),
        whole_figure(reply, "avgPercentWatched"), whole_figure(reply, "completionRate") };
}

// Runs two queries, of which only the first decides between "gone" and "ready". The caller must
// already have checked that the copy belongs to this site and tenant.
CloudVideoRead fetch_cloud_video_settings(
    account::Cloud& cloud, const library::CloudCopy& copy, const account::TenantKey& tenant)
{
    auto web_url = account::snapshot_cloud_settings(cloud).webUrl;
    Json args { { "videoId", copy.video_id } };
    Json video;
    try {
        video = cloud_call(cloud, kQuery, "videos:get", args, tenant);
    } catch (const AppError& error) {
        // Lower-casing makes the search independent of the backend's capitals. Only these three
        // errors mean the copy can't be reached; others, such as a network failure, are rethrown
        // so that a passing problem does not tell the user to share again.
        auto text = lower_ascii(error.what());
        if (text.find("not found") != std::string::npos || text.find("not authorized") != std::string::npos
            || text.find("argumentvalidationerror") != std::string::npos)
            return { std::string(kCopyUnreachableText), {}, std::nullopt };
        throw;
    }
    // A null reply is a successful query that found no video, so it gets the text that speaks only
    // of deletion.
    if (video.is_null())
        return { std::string(kCopyDeletedText), {}, std::nullopt };
    CloudVideoRead read;
    read.settings = read_video_settings(video, web_url);
    // The figures are an extra: if their query throws an AppError or does not return an object,
    // the settings are still answered, with analytics absent.
    try {
        auto figures = cloud_call(cloud, kQuery, "videos:analytics", args, tenant);
        if (figures.is_object())
            read.analytics = read_video_analytics(figures);
    } catch (const AppError&) {
    }
    return read;
}

// A ready state always has the same keys, since absent values are written as null and not left
// out. A gone state carries only its status and message.
Json cloud_video_state_json(const CloudVideoRead& read)
{
    auto state = Json::object();
    if (read.gone) {
        state["status"] = "gone";
        state["message"] = *read.gone;
        return state;
    }
    const auto& s = read.settings;
    auto settings = Json::object();
    settings["videoId"] = s.videoId;
    settings["title"] = s.title;
    settings["description"] = s.description;
    settings["public"] = s.isPublic;
    settings["shareUrl"] = s.shareUrl ? Json(*s.shareUrl) : Json(nullptr);
    settings["hasPassword"] = s.hasPassword;
    settings["allowComments"] = s.allowComments;
    settings["allowReactions"] = s.allowReactions;
    settings["allowDownload"] = s.allowDownload;
    settings["cta"] = s.cta ? Json::object({ { "label", s.cta->label }, { "url", s.cta->url } }) : Json(nullptr);
    state["status"] = "ready";
    state["settings"] = std::move(settings);
    if (read.analytics) {
        auto analytics = Json::object();
        analytics["views"] = read.analytics->views;
        analytics["viewers"] = read.analytics->viewers;
        analytics["avgPercentWatched"] = read.analytics->avgPercentWatched;
        analytics["completionRate"] = read.analytics->completionRate;
        state["analytics"] = std::move(analytics);
    } else {
        state["analytics"] = nullptr;
    }
    return state;
}

// The checks run from cheapest to dearest: a missing copy or one on another site is answered
// without requiring a sign-in. Unlike update_cloud_video, which throws in these cases, this
// returns each as a status the panel can show.
Json cloud_video_settings(library::Library& library, account::Cloud& cloud, std::string_view id)
{
    auto project = library::load_project(library, id);
    auto web_url = account::snapshot_cloud_settings(cloud).webUrl;
    auto on_site = cloud_copy_on_site(project.cloud, web_url);
    if (std::holds_alternative<NoCloudCopy>(on_site))
        return Json::object({ { "status", "none" } });
    if (auto* other = std::get_if<CopyOnOtherSite>(&on_site)) {
        auto state = Json::object();
        state["status"] = "otherSite";
        state["server"] = other->server;
        return state;
    }
    // The other two alternatives have returned above, so std::get cannot throw here.
    const auto& copy = std::get<library::CloudCopy>(on_site);
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    // The organization is reported from the stored copy; the backend is not asked about a video of
    // another tenant.
    if (copy_of_other_tenant(copy, tenant.wanted_organization())) {
        auto state = Json::object();
        state["status"] = "otherTenant";
        state["orgId"] = copy.org_id ? Json(*copy.org_id) : Json(nullptr);
        state["orgName"] = copy.org_name ? Json(*copy.org_name) : Json(nullptr);
        return state;
    }
    return cloud_video_state_json(fetch_cloud_video_settings(cloud, copy, tenant));
}

// Only the members of the given kind are read. With kind "cta", for example, a "title" in the same
// object is ignored.
CloudVideoChange read_cloud_video_change(const Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("expected an object with a `kind`");
    auto kind = json.find("kind");
    if (kind == json.end())
        throw std::invalid_argument("missing field `kind`");
    if (!kind->is_string())
        throw std::invalid_argument("`kind` must be a text");
    CloudVideoChange change;
    auto name = kind->get<std::string>();
    if (name == "details") {
        change.kind = CloudVideoChange::Kind::Details;
        change.title = optional_text(json, "title");
        change.description = optional_text(json, "description");
    } else if (name == "permissions") {
        change.kind = CloudVideoChange::Kind::Permissions;
        change.allowComments = optional_bool(json, "allowComments");
        change.allowReactions = optional_bool(json, "allowReactions");
        change.allowDownload = optional_bool(json, "allowDownload");
    } else if (name == "cta") {
        change.kind = CloudVideoChange::Kind::Cta;
        // A missing or null cta leaves change.cta empty, which cloud_video_call turns into
        // clearing the button. A null password works the same way.
        if (const Json* cta = member(json, "cta")) {
            if (!cta->is_object())
                throw std::invalid_argument("`cta` must be an object with `label` and `url`, or null");
            auto label = cta->find("label");
            auto url = cta->find("url");
            if (label == cta->end() || !label->is_string())
                throw std::invalid_argument("`cta.label` must be a text");
            if (url == cta->end() || !url->is_string())
                throw std::invalid_argument("`cta.url` must be a text");
            change.cta = CloudCta { label->get<std::string>(), url->get<std::string>() };
        }
    } else if (name == "visibility") {
        change.kind = CloudVideoChange::Kind::Visibility;
        // This flag is required, so it is looked up directly and not through optional_bool: a null
        // here is a wrong type, not an absent value.
        auto flag = json.find("public");
        if (flag == json.end())
            throw std::invalid_argument("missing field `public`");
        if (!flag->is_boolean())
            throw std::invalid_argument("`public` must be a boolean");
        change.isPublic = flag->get<bool>();
    } else if (name == "regenerateLink") {
        change.kind = CloudVideoChange::Kind::RegenerateLink;
    } else if (name == "password") {
        change.kind = CloudVideoChange::Kind::Password;
        change.password = optional_text(json, "password");
    } else {
        throw std::invalid_argument("unknown kind `" + name
            + "`, expected one of `details`, `permissions`, `cta`, `visibility`, `regenerateLink`, `password`");
    }
    return change;
}

std::string normalize_cta_url(std::string_view text)
{
    // White space is trimmed before parsing, so a pasted link with blanks around it is accepted.
    auto url = core::parse_url(core::trim_white_space(text));
    if (!url)
        throw AppError("Enter a full link, starting with https://");
    if (url->scheme != "http" && url->scheme != "https")
        throw AppError(kCtaBothText);
    return url->href();
}

// Builds the call without sending it, so a change that breaks a rule throws before the backend
// hears of it.
CloudVideoCall cloud_video_call(const CloudVideoChange& change, const std::string& video_id)
{
    Json args { { "videoId", video_id } };
    using Kind = CloudVideoChange::Kind;
    switch (change.kind) {
    case Kind::Details:
        // An absent member is left out of the arguments: a change with only a title sends videoId
        // and title.
        if (change.title)
            args["title"] = library::normalize_title(*change.title);
        // A description that normalizes to nothing is sent as an empty text, so clearing it still
        // reaches the backend.
        if (change.description)
            args["description"] = library::normalize_description(*change.description).value_or("");
        return { kMutation, "videos:update", std::move(args) };
    case Kind::Permissions:
        // The tests ask whether a value is present, not whether it is true, so switching a
        // permission off sends false.
        if (change.allowComments)
            args["allowComments"] = *change.allowComments;
        if (change.allowReactions)
            args["allowReactions"] = *change.allowReactions;
        if (change.allowDownload)
            args["allowDownload"] = *change.allowDownload;
        return { kMutation, "videos:update", std::move(args) };
    case Kind::Cta:
        if (change.cta) {
            // A long label is cut to 80 characters, not refused. The link is checked before the
            // empty label, so when both are wrong the link's error is the one shown.
            auto label = core::cut_to_characters(core::trim_white_space(change.cta->label), 80);
            auto url = normalize_cta_url(change.cta->url);
            if (label.empty())
                throw AppError(kCtaBothText);
            args["cta"] = Json { { "label", label }, { "url", url } };
        } else {
            args["cta"] = nullptr;
        }
        return { kMutation, "videos:update", std::move(args) };
    case Kind::Visibility:
        args["visibility"] = change.isPublic ? "public" : "private";
        return { kAction, "videoShares:setVisibility", std::move(args) };
    case Kind::RegenerateLink:
        return { kAction, "videoShares:regenerate", std::move(args) };
    case Kind::Password:
        if (change.password) {
            // The limit counts characters, not bytes: seven "é" take 14 bytes and are still
            // refused. The password is sent exactly as typed, without trimming.
            if (character_count(*change.password) < 8)
                throw AppError("Use at least 8 characters for the password.");
            args["password"] = *change.password;
        } else {
            args["password"] = nullptr;
        }
        return { kAction, "videoPasswords:setPassword", std::move(args) };
    }
    // Each case above returns or throws, so this is reached only when `kind` holds a value outside
    // the enum.
    throw AppError("Unknown change");
}

namespace {

// Gives the same "share first" error whether there is no copy or it is on another site. Returns by
// value because the variant it reads from is local.
library::CloudCopy copy_on_this_site(const library::Project& project, account::Cloud& cloud)
{
    auto web_url = account::snapshot_cloud_settings(cloud).webUrl;
    auto on_site = cloud_copy_on_site(project.cloud, web_url);
    auto* copy = std::get_if<library::CloudCopy>(&on_site);
    if (!copy)
        throw AppError(std::string(kShareFirstText));
    return *copy;
}

}

Json update_cloud_video(
    library::Library& library, account::Cloud& cloud, std::string_view id, const CloudVideoChange& change)
{
    auto project = library::load_project(library, id);
    auto copy = copy_on_this_site(project, cloud);
    auto tenant = check_recording_tenant(cloud, copy);
    auto call = cloud_video_call(change, copy.video_id);
    // The reply is not used; the state comes from the fetch below. That fetch can throw after the
    // change has gone through, so an error from this function does not prove that nothing changed.
    cloud_call(cloud, call.kind, call.path, call.args, tenant);
    return cloud_video_state_json(fetch_cloud_video_settings(cloud, copy, tenant));
}

// Works in two steps: the upload yields a storage id, then a backend action attaches that id to
// the video. All checks, including the one for a thumbnail, come before any bytes are sent.
Json upload_cloud_thumbnail(library::Library& library, account::Cloud& cloud, std::string_view id)
{
    auto project = library::load_project(library, id);
    auto copy = copy_on_this_site(project, cloud);
    auto tenant = check_recording_tenant(cloud, copy);
    if (!project.files.thumbnail)
        throw AppError("This recording has no thumbnail yet");
    const auto& entry = *project.files.thumbnail;
    UploadRequest request;
    request.progress_key = "settings-thumbnail";
    request.path = library::project_dir(library, project.id) / entry;
    request.file_name = entry;
    // The type follows from the file name alone, not the content; a name that does not end in
    // lower-case ".png" is sent as image/jpeg.
    request.content_type = entry.size() > 3 && entry.ends_with(".png") ? "image/png" : "image/jpeg";
    request.stage = "thumbnail";
    // Without this the upload would use whichever tenant is active when it starts, which might not
    // be the one just checked.
    request.tenant = tenant;
    auto storage_id = upload_to_storage(cloud, request);
    // Runs only once the upload has succeeded; a failed upload throws first and this call is never
    // made.
    cloud_call(cloud, kAction, "videoActions:replaceThumbnail",
        Json { { "videoId", copy.video_id }, { "storageId", storage_id } }, tenant);
    return nullptr;
}

}
