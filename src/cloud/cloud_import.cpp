/*
 * Turns a cloud video into a local library project. The video's record and saved versions are
 * first gathered into a plan, so a failure there leaves no project behind. Then a project is
 * created as "importing", its files are downloaded into its folder, and the results are written to
 * it in one locked save that also makes it "ready". From creation on, a standard exception marks
 * the project failed and is passed on to the caller. Missing versions, audio or thumbnail do not
 * stop the import; a missing screen or camera file does.
 */
#include "cloud/cloud_import.h"

#include "account/account_view.h"
#include "account/token_broker.h"
#include "cloud/backend_call.h"
#include "cloud/cloud_download.h"
#include "cloud/cloud_records.h"
#include "core/app_error.h"
#include "library/blocking_job.h"
#include "library/edit_state.h"
#include "library/project_summary.h"
#include "library/project_versions.h"
#include "library/video_import.h"
#include "platform/media_reader.h"
#include "transcription/transcript_file.h"

#include <limits>

namespace tovrenic::cloud {

namespace fs = std::filesystem;
using core::AppError;
using core::Json;

namespace {

constexpr int kEditStateVersion = 3;

// Caps instead of wrapping: 5000000000 gives 4294967295, where a bare cast would give 705032704.
// Values that are not numbers, or are negative, arrive here as 0.
uint32_t whole_u32(const Json& value)
{
    auto number = json_whole_number(value);
    return number > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                           : static_cast<uint32_t>(number);
}

// The call with the edit-state version, and once more without it when that fails.
Json query_with_fallback(account::Cloud& cloud, std::string_view path, const std::string& video_id,
    const account::TenantKey& tenant)
{
    // Any AppError leads to the second attempt, not just a rejected argument. The second attempt's
    // error is the one the caller sees.
    try {
        return cloud_call(cloud, kQuery, path, Json { { "editStateVersion", kEditStateVersion }, { "videoId", video_id } },
            tenant);
    } catch (const AppError&) {
        return cloud_call(cloud, kQuery, path, Json { { "videoId", video_id } }, tenant);
    }
}

// Everything gathered from the cloud before the project exists.
struct ImportPlan {
    std::string title;
    std::string mode;
    std::string screen_url;
    std::optional<std::string> camera_url;
    std::optional<std::string> audio_url;
    std::optional<std::string> thumbnail_url;
    std::optional<std::string> mime_type;
    // The screen file's size as the cloud records it; zero when it does not say.
    uint64_t size_bytes { 0 };
    uint64_t duration_ms { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::optional<library::Document> edit_state;
    std::vector<library::Document> zoom_effects;
    uint64_t web_revision { 0 };
    std::optional<transcription::TranscriptFile> transcript;
    std::vector<library::ProjectVersion> versions;
    std::optional<std::string> default_version_id;
    std::optional<std::string> main_version_name;
    std::optional<std::string> org_id;
    std::optional<std::string> org_name;
};

// Builds the plan from the record alone, without further calls. A missing address for the screen
// file is the one gap it refuses itself; other absent values become defaults or stay unset.
// Versions, web revision and organization are filled in later by import_cloud_video.
ImportPlan read_video(const Json& video)
{
    ImportPlan plan;
    auto screen = json_opt_string(json_member(video, "screenUrl"));
    auto url = screen ? screen : json_opt_string(json_member(video, "url"));
    if (!url)
        throw AppError("This Tovrenic video has no downloadable file");
    plan.screen_url = *url;
    // The camera address counts only beside a "screenUrl". A record that falls back to "url" is
    // imported as a single file with mode "screen", even if it names a camera.
    if (screen)
        plan.camera_url = json_opt_string(json_member(video, "cameraUrl"));
    plan.mode = plan.camera_url ? "screen_camera" : "screen";
    // Must be read before the transcript, which is built with this duration.
    plan.duration_ms = json_whole_number(json_member(video, "durationMs"));
    if (auto cloud_transcript = read_cloud_transcript(json_member(video, "transcript"))) {
        plan.transcript = transcription::new_transcript_file(
            "tovrenic", std::nullopt, plan.duration_ms, cloud_transcript->segments, cloud_transcript->words);
    }
    plan.title = json_opt_string(json_member(video, "title")).value_or("Untitled recording");
    plan.width = whole_u32(json_member(video, "width"));
    plan.height = whole_u32(json_member(video, "height"));
    plan.mime_type = json_opt_string(json_member(video, "mimeType"));
    plan.size_bytes = json_whole_number(json_member(video, "sizeBytes"));
    plan.audio_url = json_opt_string(json_member(video, "audioUrl"));
    plan.thumbnail_url = json_opt_string(json_member(video, "thumbnailUrl"));
    // Binding a reference is fine here: json_member answers either a member of `video`, which
    // outlives this function, or a static null.
    const auto& edit_state = json_member(video, "editState");
    if (edit_state.is_object())
        plan.edit_state = library::normalize_edit_state(library::Document(edit_state));
    const auto& zoom = json_member(video, "zoomEffects");
    if (zoom.is_array()) {
        for (const auto& effect : zoom)
            plan.zoom_effects.emplace_back(effect);
    }
    return plan;
}

// Also accepts a null reply, which import_cloud_video passes when the versions could not be
// fetched: the lists stay empty and the names unset.
void read_versions(ImportPlan& plan, const Json& reply)
{
    auto timestamp = library::record_time_now();
    plan.versions = read_cloud_versions(json_member(reply, "versions"), timestamp);
    const auto& default_id = json_member(reply, "defaultVersionId");
    if (default_id.is_string()) {
        const auto& id = default_id.get_ref<const std::string&>();
        // The default is kept only if its version survived reading. An id whose entry was rejected
        // or fell past the version limit would otherwise point at nothing in the project.
        for (const auto& version : plan.versions) {
            if (version.id == id) {
                plan.default_version_id = id;
                break;
            }
        }
    }
    const auto& main_name = json_member(reply, "mainVersionName");
    if (main_name.is_string()) {
        auto cleaned = library::clean_version_name(main_name.get_ref<const std::string&>(), "Main");
        // "Main" is also the fallback given to the cleaning, so an unset name stands for both the
        // standard name and one that cleaned down to it.
        if (cleaned != "Main")
            plan.main_version_name = std::move(cleaned);
    }
}

std::string screen_default_extension(const std::optional<std::string>& mime_type)
{
    // The prefix match lets parameters through: "video/webm;codecs=vp9" gives "webm". It is
    // case-sensitive, and anything else, including no type, gives "mp4".
    return mime_type && mime_type->size() >= 10 && mime_type->starts_with("video/webm") ? "webm" : "mp4";
}

// Downloads one file under the name its content type gives; answers that name.
std::string download_named(account::Cloud& cloud, const library::EventEmitter& emit, const std::string& project_id,
    const fs::path& folder, const std::string& url, const std::string& label, std::string_view default_extension,
    std::optional<uint64_t> declared_size = std::nullopt)
{
    // The name has to be settled before the download starts, hence the separate request for the
    // content type. That request does not throw; without an answer the default extension is used.
    auto extension = extension_for_content_type(fetch_content_type(cloud, url), default_extension);
    auto file_name = label + "." + extension;
    download_cloud_file(cloud, emit, { project_id, url, label, folder, file_name, declared_size });
    return file_name;
}

// For files the project can do without: no address and a failed download both answer none. Only
// AppError is absorbed; another exception still fails the import.
std::optional<std::string> download_optional(account::Cloud& cloud, const library::EventEmitter& emit,
    const std::string& project_id, const fs::path& folder, const std::optional<std::string>& url,
    const std::string& label, std::string_view default_extension)
{
    if (!url)
        return std::nullopt;
    try {
        return download_named(cloud, emit, project_id, folder, *url, label, default_extension);
    } catch (const AppError&) {
        return std::nullopt;
    }
}

// The screen file as FFmpeg reads it; all 0 for media whose duration or frame size it cannot tell,
// which the cloud's numbers then stand in for. A file FFmpeg cannot open as media at all is removed
// and fails the import: the project never becomes ready around it.
platform::VideoProbe probe_screen(const fs::path& path)
{
    // Keeps two answers apart: `media` true with no `probe` means the file opens but its numbers
    // are unknown, which is accepted with zeros, while `media` false rejects it.
    struct Reading {
        std::optional<platform::VideoProbe> probe;
        bool media { false };
    };
    std::optional<Reading> reading;
    try {
        // The path is captured by value, so the job works on its own copy.
        reading = library::wait_for_blocking_job(
            [path] {
                auto probe = platform::probe_video_file(path);
                // The second opening is skipped when the probe succeeded, since a probed file is
                // already known to be media.
                return std::optional<Reading>(Reading { probe, probe || platform::opens_as_media(path) });
            },
            "", library::JobFailure::AllAbnormal);
    } catch (const std::exception&) {
    }
    if (!reading || !reading->media) {
        // The error code overload keeps a failed removal from throwing and replacing the message
        // below.
        std::error_code ignored;
        fs::remove(path, ignored);
        throw AppError("The screen download is not a video Tovrenic can open.");
    }
    return reading->probe.value_or(platform::VideoProbe {});
}

}

bool is_valid_cloud_video_id(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    // The ranges are spelled out so that the result does not depend on the locale, as isalnum
    // would. "abc_123" passes, "abc-123" does not.
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

library::Project finish_cloud_import(
    library::Library& library, std::string_view project_id, const CloudImportFinish& finish)
{
    // Held from the load to the save, so another holder of this lock cannot change the project in
    // between and have its change overwritten.
    std::lock_guard lock(library.lock());
    auto project = library::load_project(library, project_id);
    project.files.screen = finish.screen;
    project.files.camera = finish.camera;
    project.files.audio = finish.audio;
    project.files.thumbnail = finish.thumbnail;
    // Each number falls back on its own. A probe of 0 ms at 1920 by 1080 with a cloud duration of
    // 5000 ms gives 5000 ms at 1920 by 1080.
    project.duration_ms = finish.probed_duration_ms != 0 ? finish.probed_duration_ms : finish.cloud_duration_ms;
    project.width = finish.probed_width != 0 ? finish.probed_width : finish.cloud_width;
    project.height = finish.probed_height != 0 ? finish.probed_height : finish.cloud_height;
    project.edit_state = finish.edit_state;
    project.zoom_effects = finish.zoom_effects;
    project.versions = finish.versions;
    project.default_version_id = finish.default_version_id;
    project.main_version_name = finish.main_version_name;
    project.transcript = finish.transcript;
    library::ProjectOrigin origin;
    origin.kind = "cloud";
    origin.name = finish.cloud_title;
    origin.video_id = finish.video_id;
    origin.server = finish.site;
    origin.web_revision = finish.web_revision;
    // Pairs the project's current edit revision with the web revision above: together they say
    // which local state matches which cloud state at the moment of import.
    origin.synced_revision = project.edit_revision;
    origin.synced_at = library::record_time_now();
    origin.org_id = finish.org_id;
    origin.org_name = finish.org_name;
    project.origin = std::move(origin);
    // Set in the same save as the files and edits, so the stored project does not say "ready"
    // without them.
    project.status = "ready";
    library::save_project(library, project);
    return project;
}

Json list_cloud_videos(account::Cloud& cloud)
{
    auto value = cloud_call(cloud, kQuery, "videos:list", Json::object());
    auto list = Json::array();
    // An answer that is no array gives an empty list, not an error. Items without a usable id are
    // left out one by one.
    if (!value.is_array())
        return list;
    for (const auto& item : value) {
        if (auto summary = read_cloud_video_summary(item))
            list.push_back(to_json(*summary));
    }
    return list;
}

Json import_cloud_video(
    library::Library& library, account::Cloud& cloud, const std::string& video_id, const library::EventEmitter& emit)
{
    if (!is_valid_cloud_video_id(video_id))
        throw AppError("Unknown Tovrenic video");
    // The same tenant is used for both queries and for the organization recorded below, so the
    // record, its versions and its origin belong together.
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    auto video = query_with_fallback(cloud, "videos:get", video_id, tenant);
    auto plan = read_video(video);
    Json versions;
    // Saved versions are optional: if both attempts fail, the video is imported without them.
    try {
        versions = query_with_fallback(cloud, "desktopSync:versions", video_id, tenant);
    } catch (const AppError&) {
        versions = nullptr;
    }
    read_versions(plan, versions);
    plan.web_revision = json_whole_number(json_member(video, "editRevision"));
    plan.org_id = tenant.wanted_organization();
    if (plan.org_id)
        plan.org_name = account::active_org_name(account::snapshot_account(cloud));

    // The point after which failures must be recorded on a project. Steps that can fail without
    // needing a folder belong above this line.
    auto project = library::create_project(library, plan.mode, plan.title, "importing");
    try {
        library::emit_import_started(emit, library::project_summary(library, project));
    } catch (const AppError&) {
        // The windows then learn of the project from the import's answer.
    }
    try {
        auto folder = library::project_dir(library, project.id);
        CloudImportFinish finish;
        // A recorded size of 0 means unknown and is passed as none. Passed as a number, it would
        // bound the download as if the file were declared empty.
        finish.screen = download_named(cloud, emit, project.id, folder, plan.screen_url, "screen",
            screen_default_extension(plan.mime_type),
            plan.size_bytes > 0 ? std::optional<uint64_t>(plan.size_bytes) : std::nullopt);
        // Probed before the remaining downloads, so a screen file that is not media ends the
        // import without fetching the rest.
        auto probe = probe_screen(folder / *finish.screen);
        // Not downloaded as optional: the project was created with mode "screen_camera", so a
        // failed camera download fails the import.
        if (plan.camera_url)
            finish.camera = download_named(cloud, emit, project.id, folder, *plan.camera_url, "camera", "webm");
        finish.audio = download_optional(cloud, emit, project.id, folder, plan.audio_url, "audio", "m4a");
        finish.thumbnail = download_optional(cloud, emit, project.id, folder, plan.thumbnail_url, "thumbnail", "jpg");
        if (plan.transcript) {
            // The file is written before its state is recorded, so a failed write cannot leave a
            // project that lists a finished transcript.
            transcription::write_transcript_file(folder, *plan.transcript);
            finish.transcript = transcription::transcript_state_done(*plan.transcript);
        }
        finish.site = account::snapshot_cloud_settings(cloud).webUrl;
        finish.org_id = plan.org_id;
        finish.org_name = plan.org_name;
        finish.probed_duration_ms = probe.duration_ms;
        finish.probed_width = probe.width;
        finish.probed_height = probe.height;
        finish.cloud_title = plan.title;
        finish.cloud_duration_ms = plan.duration_ms;
        finish.cloud_width = plan.width;
        finish.cloud_height = plan.height;
        finish.edit_state = plan.edit_state;
        finish.zoom_effects = plan.zoom_effects;
        finish.versions = plan.versions;
        finish.default_version_id = plan.default_version_id;
        finish.main_version_name = plan.main_version_name;
        finish.video_id = video_id;
        finish.web_revision = plan.web_revision;
        // Everything must be in the folder by now, since this save makes the project "ready". The
        // "done" event follows it, so listeners that react by loading the project find the
        // finished one.
        auto saved = finish_cloud_import(library, project.id, finish);
        library::send_import_progress(emit, saved.id, "done", std::nullopt);
        return library::project_summary_reply(library, std::move(saved));
    } catch (const std::exception& error) {
        // Stores the error's text on the project, then rethrows the same exception so the caller
        // gets the original type and message.
        library::fail_project(library, project.id, error.what());
        throw;
    }
}

}
