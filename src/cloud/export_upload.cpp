/*
 * Turns JSON options into a checked request and uploads one file from a project's exports folder
 * as a new cloud video. The upload checks the file name and aspect, finds the file, signs in,
 * stores the bytes and then creates the video from the storage id. A link to the project's own
 * cloud copy is added when site and organization match, and dropped if creation fails with it.
 * Making the video public is a last, separate call that needs the new video's id. The project
 * record is read but not changed.
 */
#include "cloud/export_upload.h"

#include "account/token_broker.h"
#include "cloud/backend_call.h"
#include "cloud/reply_records.h"
#include "cloud/storage_upload.h"
#include "cloud/upload_progress.h"
#include "core/app_error.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>

namespace tovrenic::cloud {

namespace fs = std::filesystem;
using core::AppError;
using core::Json;

namespace {

// Must be lower case, because the file name is lowered before it is compared with them.
constexpr std::array<std::string_view, 3> kExportEndings { ".mp4", ".mov", ".webm" };
constexpr std::array<std::string_view, 4> kAspects { "16:9", "1:1", "4:5", "9:16" };

// Changes only A to Z, whatever the locale; bytes of other characters stay as they are.
std::string lower_ascii(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The result refers into `json`, so it must not outlive it. A member that is null counts as
// present and is left to the caller's type check.
const Json& required(const Json& json, const char* key)
{
    auto found = json.find(key);
    if (found == json.end())
        throw std::invalid_argument(std::string("missing field `") + key + "`");
    return *found;
}

std::string required_text(const Json& json, const char* key)
{
    const auto& value = required(json, key);
    if (!value.is_string())
        throw std::invalid_argument(std::string("`") + key + "` must be a text");
    return value.get<std::string>();
}

}

ExportUploadOptions read_export_upload_options(const Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("expected an object of export upload options");
    ExportUploadOptions options;
    options.id = required_text(json, "id");
    options.fileName = required_text(json, "fileName");
    options.title = required_text(json, "title");
    options.aspect = required_text(json, "aspect");
    const auto& duration = required(json, "durationMs");
    // Parsed JSON stores whole numbers from 0 up as unsigned, so -1 and 1.5 are both refused here.
    if (!duration.is_number_unsigned())
        throw std::invalid_argument("`durationMs` must be a whole number of at least 0");
    options.durationMs = duration.get<uint64_t>();
    options.mimeType = required_text(json, "mimeType");
    // Absent means false; null is no boolean, as the option is written.
    if (auto flag = json.find("makePublic"); flag != json.end()) {
        if (!flag->is_boolean())
            throw std::invalid_argument("`makePublic` must be a boolean");
        options.makePublic = flag->get<bool>();
    }
    return options;
}

// "clip.MP4" passes with ".mp4" in the list; "a..mp4" and ".mp4" do not. Slashes, backslashes and
// colons are outside the allowed set, so an accepted name stays directly inside the folder it is
// joined to.
bool check_export_file_name(std::string_view name, std::span<const std::string_view> endings)
{
    // The empty test must stay first, since front() on an empty view is undefined.
    if (name.empty() || name.size() > 160 || name.front() == '.')
        return false;
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_';
        if (!allowed)
            return false;
    }
    if (name.find("..") != std::string_view::npos)
        return false;
    auto lower = lower_ascii(name);
    for (auto ending : endings) {
        if (lower.ends_with(ending))
            return true;
    }
    return false;
}

std::string video_content_type(std::string_view mime_type)
{
    // Parameters after the first ';' are cut off, so "Video/WebM; codecs=vp9" becomes
    // "video/webm". Without a ';' the whole text is kept.
    auto essence = mime_type.substr(0, mime_type.find(';'));
    auto type = lower_ascii(core::trim_white_space(essence));
    if (type == "video/quicktime" || type == "video/webm")
        return type;
    return "video/mp4";
}

Json upload_export(library::Library& library, account::Cloud& cloud, const ExportUploadOptions& options)
{
    // Checked before the name becomes part of a path.
    if (!check_export_file_name(options.fileName, kExportEndings))
        throw AppError("That export file name is not allowed");
    if (std::find(kAspects.begin(), kAspects.end(), options.aspect) == kAspects.end())
        throw AppError("Unknown export format");
    auto project = library::load_project(library, options.id);
    auto file = library::project_dir(library, project.id) / "exports" / options.fileName;
    std::error_code missing;
    auto status = fs::status(file, missing);
    // The error-code form of status does not throw; an error and a "not found" answer are both
    // taken as a missing export.
    if (missing || !fs::exists(status))
        throw AppError("Save the format before uploading it");

    emit_upload_stage(cloud, project.id, "signing-in");
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    auto org_id = tenant.wanted_organization();
    auto content_type = video_content_type(options.mimeType);
    auto storage_id = upload_to_storage(
        cloud, UploadRequest { project.id, file, options.fileName, content_type, "video", tenant, std::nullopt });
    std::error_code size_error;
    auto size = fs::file_size(file, size_error);
    if (size_error)
        throw AppError::file(core::os_error_text(size_error));

    emit_upload_stage(cloud, project.id, "creating");
    auto web_url = account::snapshot_cloud_settings(cloud).webUrl;
    // Trimming comes before cutting, so outer white space does not use up the 200 characters. A
    // title of only spaces becomes empty and is replaced by the project's.
    auto title = core::cut_to_characters(core::trim_white_space(options.title), 200);
    if (title.empty())
        title = project.title;
    // `durationMs` is raised to at least 100, so 40 is sent as 100.
    Json create {
        { "title", title },
        { "storageId", storage_id },
        { "durationMs", std::max<uint64_t>(options.durationMs, 100) },
        { "mode", std::string(project.mode == "camera" ? "camera" : "screen") },
        { "mimeType", content_type },
        { "sizeBytes", size },
    };
    // Two empty organizations also count as equal, so the link works for accounts without one.
    bool derived = project.cloud && project.cloud->server == web_url && project.cloud->org_id == org_id;
    if (derived) {
        create["derivedFromVideoId"] = project.cloud->video_id;
        create["derivedAspect"] = options.aspect;
    }
    CreateResult created;
    try {
        created = cloud_call<CreateResult>(cloud, kAction, "videoActions:create", create, tenant);
    } catch (const AppError&) {
        // Any AppError on a linked create leads to one more try without the link, reusing the
        // uploaded file. If there was no link, or the second try fails, the error goes to the
        // caller.
        if (!derived)
            throw;
        create.erase("derivedFromVideoId");
        create.erase("derivedAspect");
        created = cloud_call<CreateResult>(cloud, kAction, "videoActions:create", create, tenant);
    }
    auto share_url = web_url + "/videos/" + created.video_id;
    if (options.makePublic) {
        auto visibility = cloud_call<VisibilityResult>(cloud, kAction, "videoShares:setVisibility",
            Json { { "videoId", created.video_id }, { "visibility", "public" } }, tenant);
        // Without a share token the answer keeps the "/videos/" link.
        if (visibility.share_token)
            share_url = web_url + "/v/" + *visibility.share_token;
    }
    emit_upload_stage(cloud, project.id, "done");
    auto reply = Json::object();
    reply["videoId"] = created.video_id;
    reply["shareUrl"] = share_url;
    return reply;
}

}
