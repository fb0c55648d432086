/*
 * Reads sync options from JSON and brings an existing cloud video up to the project's published
 * state. Local checks come first, then sign-in and organization, then the cloud's current
 * revision, and only after these are media uploaded and the apply action called. A target of kind
 * "edits" gets the edit state and versions; any other kind gets thumbnail, sound and transcript.
 * Revision numbers tie the steps together: the last one known locally is compared with the
 * cloud's, and the new one is saved. The library lock is held just for the load-and-save steps at
 * the end, not during uploads.
 */
#include "cloud/cloud_sync.h"

#include "account/tenants.h"
#include "account/token_broker.h"
#include "cloud/backend_call.h"
#include "cloud/cloud_records.h"
#include "cloud/published_share.h"
#include "cloud/reply_records.h"
#include "cloud/storage_upload.h"
#include "cloud/sync_helpers.h"
#include "cloud/upload_progress.h"
#include "core/app_error.h"
#include "library/project_summary.h"
#include "library/project_versions.h"
#include "transcription/transcript_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace tovrenic::cloud {

namespace fs = std::filesystem;
using core::AppError;
using core::Json;

namespace {

// Null means the option was not given. Signed JSON integers pass if they are not negative, but a
// float such as 640.0 is refused even though its value is whole.
std::optional<uint32_t> optional_u32(const Json& value, const char* key)
{
    if (value.is_null())
        return std::nullopt;
    bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
    // The type test must come first: it keeps a negative number or a text from reaching the
    // unsigned read, where -1 would wrap to a huge value.
    if (!whole || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument(std::string("`") + key + "` must be a whole number from 0 to 4294967295");
    return static_cast<uint32_t>(value.get<uint64_t>());
}

void warn(const char* what, const std::exception& error)
{
    std::fprintf(stderr, "tovrenic: %s: %s\n", what, error.what());
}

Json sync_reply(std::string_view status, const library::Library& library, library::Project project,
    uint64_t web_revision, const std::string& video_url)
{
    return Json { { "status", status }, { "project", library::project_summary_reply(library, std::move(project)) },
        { "webRevision", web_revision }, { "videoUrl", video_url } };
}

// The message of a refusal whose error data is not the conflict code.
std::string refusal_text(const Json& data)
{
    // A refusal can be a bare text or an object with a `message` text; any other shape gets the
    // general sentence.
    if (data.is_string())
        return data.get<std::string>();
    const auto& message = json_member(data, "message");
    if (message.is_string())
        return message.get<std::string>();
    return "The update failed";
}

}

// Both forms are first reduced to four values in which an absent option is null, so one set of
// checks serves both. For example ["a", null, 640] gives id "a", overwrite false, width 640 and no
// height.
SyncOptions read_sync_options(const Json& json)
{
    Json id, overwrite, width, height;
    if (json.is_array()) {
        if (json.empty())
            throw std::invalid_argument("missing field `id`");
        if (json.size() > 4)
            throw std::invalid_argument("expected at most 4 elements");
        id = json[0];
        overwrite = json.size() > 1 ? json[1] : Json();
        width = json.size() > 2 ? json[2] : Json();
        height = json.size() > 3 ? json[3] : Json();
    } else if (json.is_object()) {
        if (!json.contains("id"))
            throw std::invalid_argument("missing field `id`");
        id = json["id"];
        overwrite = json.value("overwrite", Json());
        width = json.value("width", Json());
        height = json.value("height", Json());
    } else {
        throw std::invalid_argument("expected an object with an `id`");
    }
    SyncOptions options;
    // An `id` that is present but null ends here as a wrong type, while an absent one was already
    // reported as missing.
    if (!id.is_string())
        throw std::invalid_argument("`id` must be a text");
    options.id = id.get<std::string>();
    if (!overwrite.is_null()) {
        if (!overwrite.is_boolean())
            throw std::invalid_argument("`overwrite` must be a boolean");
        options.overwrite = overwrite.get<bool>();
    }
    options.width = optional_u32(width, "width");
    options.height = optional_u32(height, "height");
    return options;
}

// Examples: 2.5 gives 3, 0.4 gives 0, and not-a-number gives 0. The range tests come before the
// cast because converting a double that does not fit the integer type is undefined in C++.
uint64_t web_revision_of(double value)
{
    if (std::isnan(value) || value <= 0)
        return 0;
    double rounded = std::round(value);
    // The bound is 2^64, one more than the largest uint64_t, so equality has to saturate too.
    if (rounded >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rounded);
}

// Problems that stop the sync throw AppError; a newer web edit is an answer, not an error. The
// project record is written only after the cloud has accepted the update, so a failure before that
// leaves it unchanged.
Json sync_published_video(library::Library& library, account::Cloud& cloud, const SyncOptions& options)
{
    auto project = library::load_project(library, options.id);
    if (!project.published)
        throw AppError("Publish the video before updating it on Tovrenic");
    const auto published = *project.published;
    // The uploaded file was made at the published revision, while the edit state sent with it is
    // read from the project. Both must be of one revision, or the video and its edit would not
    // match.
    if (published.edit_revision != project.edit_revision)
        throw AppError("You have edited since publishing. Publish latest, then update.");

    auto site = account::snapshot_cloud_settings(cloud).webUrl;
    auto found = sync_target(project, site);
    if (!found)
        throw AppError("This recording isn't linked to a video on this Tovrenic site. Use Share to upload it.");
    const auto target = *found;
    bool edits = target.kind == "edits";
    // A shared recording keeps its stored link, which can be a public "/v/" link; in the other
    // cases the link is built from the site and the video id.
    auto video_url = edits || !project.cloud ? site + "/videos/" + target.videoId : project.cloud->share_url;

    emit_upload_stage(cloud, project.id, "signing-in");
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    // Compared before anything is uploaded, so a wrong active organization costs no transfer.
    if (optional_text_differs(target.orgId, tenant.wanted_organization()))
        throw AppError(account::tenant_mismatch_message("video", target.orgName));

    Status status;
    try {
        status
            = cloud_call<Status>(cloud, kQuery, "desktopSync:status", Json { { "videoId", target.videoId } }, tenant);
    } catch (const AppError& error) {
        throw AppError(sync_error_message(error.what()));
    }
    if (!status.can_update)
        throw AppError("You can watch this video but not change it. Ask its owner or an organization admin, or use "
                       "Share to save your version as a new video.");
    auto web_revision = web_revision_of(status.edit_revision);
    // For example, if the last sync left revision 4 and the cloud now reports 6, the answer is a
    // conflict with 6. With `overwrite` set the sync goes on despite the difference.
    if (!options.overwrite && web_revision != target.webRevision)
        return sync_reply("conflict", library, std::move(project), web_revision, video_url);

    auto folder = library::project_dir(library, project.id);
    auto storage_id = multipart_upload(cloud,
        UploadRequest { project.id, folder / published.file, published.file, published.mime_type, "video", tenant,
            target.videoId });

    // `expectedRevision` is the revision known from the last sync, not the one just read. A
    // duration of 0 is sent as 1 millisecond.
    Json args {
        { "videoId", target.videoId },
        { "kind", target.kind },
        { "expectedRevision", target.webRevision },
        { "overwrite", options.overwrite },
        { "storageId", storage_id },
        { "mimeType", published.mime_type },
        { "durationMs", published.duration_ms == 0 ? uint64_t { 1 } : published.duration_ms },
    };
    // The size is sent only as a pair; a width without a height is dropped.
    if (options.width && options.height) {
        args["width"] = *options.width;
        args["height"] = *options.height;
    }
    auto audio_key = published_audio_key(published);
    // Filled only when the cloud's sound is kept or new sound has been uploaded. It is stored in
    // the cloud copy at the end, so a failed sound upload does not leave the key of older sound in
    // the record.
    std::optional<std::string> kept_audio_key;
    std::optional<transcription::MappedTranscript> mapped;
    std::optional<std::string> language;

    if (edits) {
        if (!project.edit_state)
            throw AppError("Make an edit before updating the Tovrenic video");
        args["editState"] = Json(*project.edit_state);
        auto zoom = Json::array();
        for (const auto& effect : project.zoom_effects)
            zoom.push_back(Json(effect));
        args["zoomEffects"] = zoom;
        if (auto versions = library::build_sync_versions(project)) {
            // Members that are absent or null are left out of the request instead of being sent as
            // null.
            for (const char* key : { "versions", "defaultVersionId", "mainVersionName" }) {
                auto value = versions->find(key);
                if (value != versions->end() && !value->is_null())
                    args[key] = *value;
            }
        }
    } else {
        if (project.files.thumbnail) {
            const auto& name = *project.files.thumbnail;
            std::error_code missing;
            auto file_status = fs::status(folder / name, missing);
            if (!missing && fs::exists(file_status)) {
                emit_upload_stage(cloud, project.id, "thumbnail");
                // The thumbnail is optional: if its upload fails, the update goes on without it.
                // The right side of the assignment is evaluated first, so a throw adds no empty
                // member to the request.
                try {
                    args["thumbnailStorageId"] = multipart_upload(cloud,
                        UploadRequest { project.id, folder / name, name,
                            name.ends_with(".png") ? "image/png" : "image/jpeg", "thumbnail", tenant, target.videoId });
                } catch (const AppError&) {
                }
            }
        }
        const auto& ranges = published.audio_ranges;
        // Equal keys mean the sound already in the cloud belongs to the same published ranges, so
        // export and upload are skipped.
        if (project.cloud && project.cloud->audio_key == audio_key) {
            args["keepAudio"] = true;
            kept_audio_key = audio_key;
        } else if (project.files.screen && ranges && !ranges->empty()) {
            emit_upload_stage(cloud, project.id, "audio");
            try {
                auto audio_id = upload_transcript_audio(
                    cloud, folder / *project.files.screen, folder, *ranges, project.id, tenant, target.videoId);
                // No id means the recording has no sound track; the update then carries neither
                // new sound nor a transcript.
                if (audio_id) {
                    args["audioStorageId"] = *audio_id;
                    kept_audio_key = audio_key;
                    // The local transcript is a bonus. If it cannot be read or mapped, `mapped`
                    // stays empty and `skipTranscription` is not set.
                    try {
                        if (auto file = transcription::read_transcript_file(folder)) {
                            mapped = transcription::map_transcript_to_kept_ranges(*file, *ranges);
                            language = file->language;
                        }
                    } catch (const AppError&) {
                        mapped.reset();
                    }
                    if (mapped)
                        args["skipTranscription"] = true;
                }
            } catch (const AppError& error) {
                warn("updating without transcript audio", error);
            }
        }
    }

    emit_upload_stage(cloud, project.id, "updating");
    // The outcome has three cases: a failed call with its exception, a refusal with error data,
    // and a plain value. They are told apart here because one refusal code is turned into a
    // conflict answer.
    auto outcome = cloud_call_value(cloud, kAction, "desktopSync:apply", args, tenant);
    // Used when the reply carries no numeric revision: the update is then counted as one step
    // after the revision read earlier.
    uint64_t new_revision = web_revision + 1;
    if (outcome.kind == CallOutcome::Kind::Failed)
        throw *outcome.error;
    if (outcome.kind == CallOutcome::Kind::ErrorData) {
        const auto& data = outcome.value;
        const auto& code = json_member(data, "code");
        // The video can change on the web between the status call and this one. The media has been
        // uploaded by now, but the project record is still untouched. Without a reported revision,
        // the answer falls back to the one read earlier.
        if (code.is_string() && code.get<std::string>() == "edited_on_web") {
            const auto& revision = json_member(data, "editRevision");
            auto reported = revision.is_number() ? web_revision_of(revision.get<double>()) : web_revision;
            return sync_reply("conflict", library, std::move(project), reported, video_url);
        }
        throw AppError(sync_error_message(refusal_text(data)));
    }
    const auto& value = outcome.value;
    const auto& applied = json_member(value, "editRevision");
    if (value.is_object() && applied.is_number())
        new_revision = web_revision_of(applied.get<double>());

    // For an edits target `mapped` is empty, so only the description can be sent. AppErrors from
    // these calls are just logged and do not keep the sync from being recorded below.
    send_transcript_and_description(
        cloud, project.id, target.videoId, mapped, language, project.description, tenant, "updated");

    library::Project saved;
    {
        std::lock_guard lock(library.lock());
        // Loaded again under the lock because the project may have been edited during the uploads;
        // saving the copy from the start would undo those changes. The revision recorded is the
        // one that was sent, not the reloaded project's current one.
        saved = library::load_project(library, project.id);
        auto now = library::record_time_now();
        if (edits && saved.origin) {
            saved.origin->web_revision = new_revision;
            saved.origin->synced_revision = published.edit_revision;
            saved.origin->synced_at = now;
        } else if (!edits && saved.cloud) {
            saved.cloud->edit_revision = published.edit_revision;
            saved.cloud->web_revision = new_revision;
            saved.cloud->uploaded_at = now;
            saved.cloud->audio_key = kept_audio_key;
        }
        library::save_project(library, saved);
    }
    const auto& versions = json_member(value, "versions");
    if (value.is_object() && versions.is_array()) {
        // The first lock ended with its block, so it can be taken again here. The project is
        // reloaded once more to keep changes saved in between.
        std::lock_guard lock(library.lock());
        saved = library::load_project(library, project.id);
        for (const auto& entry : versions) {
            const auto& id = json_member(entry, "versionId");
            const auto& revision = json_member(entry, "editRevision");
            // Malformed entries are skipped one by one, and an id that matches no local version
            // changes nothing.
            if (!entry.is_object() || !id.is_string() || !revision.is_number())
                continue;
            for (auto& version : saved.versions) {
                if (version.id == id.get_ref<const std::string&>()) {
                    version.web_revision = web_revision_of(revision.get<double>());
                    break;
                }
            }
        }
        library::save_project(library, saved);
    }
    emit_upload_stage(cloud, project.id, "done");
    return sync_reply("synced", library, std::move(saved), new_revision, video_url);
}

}
