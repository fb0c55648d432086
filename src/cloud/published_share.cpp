/*
 * Shares a project's published video as a new cloud video, and holds the sound and transcript
 * steps that updating an existing video uses too. Sharing uploads the video file first, then the
 * optional thumbnail and the sound of the kept ranges, creates the cloud video from the storage
 * ids, and sends transcript and description once the video has an id. Failures of the optional
 * parts are swallowed or logged; failures of the required ones throw. The sound export writes a
 * temporary file that is removed after its upload. The new cloud copy is saved in the project
 * last, under the library lock.
 */
#include "cloud/published_share.h"

#include "account/site_url.h"
#include "account/tenants.h"
#include "account/token_broker.h"
#include "cloud/backend_call.h"
#include "cloud/reply_records.h"
#include "cloud/storage_upload.h"
#include "cloud/sync_helpers.h"
#include "cloud/upload_progress.h"
#include "core/app_error.h"
#include "core/random.h"
#include "library/blocking_job.h"
#include "library/project_summary.h"
#include "platform/media_reader.h"
#include "platform/media_writer.h"
#include "transcription/transcript_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tovrenic::cloud {

namespace fs = std::filesystem;
using core::AppError;
using core::Json;

namespace {

// Milliseconds to 100 ns units, halves away from zero, saturating; not-a-number gives 0.
int64_t range_ticks(double ms)
{
    // Tested first because not-a-number passes neither bound below, and casting it to an integer
    // is undefined. As an example of the normal case, 1.5 ms gives 15000.
    if (std::isnan(ms))
        return 0;
    double ticks = std::round(ms * 10000.0);
    // As a double this literal is 2^63, just above the largest int64_t, so the comparison has to
    // include equality.
    if (ticks >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (ticks <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(ticks);
}

// Errors are dropped, since a missing file is a normal case here and cleanup must not hide the
// error being handled.
void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Absent and null both mean "not given". Negative numbers and fractions are refused.
std::optional<uint32_t> optional_u32(const Json& json, const char* key)
{
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    if (!found->is_number_unsigned() || found->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument(std::string("`") + key + "` must be a whole number from 0 to 4294967295");
    return static_cast<uint32_t>(found->get<uint64_t>());
}

uint64_t size_of_file(const fs::path& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error)
        throw AppError::file(core::os_error_text(error));
    return size;
}

}

UploadOptions read_upload_options(const Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("expected an object with an `id`");
    UploadOptions options;
    auto id = json.find("id");
    if (id == json.end())
        throw std::invalid_argument("missing field `id`");
    if (!id->is_string())
        throw std::invalid_argument("`id` must be a text");
    options.id = id->get<std::string>();
    // Absent means false; null is no boolean, as the option is written.
    if (auto flag = json.find("makePublic"); flag != json.end()) {
        if (!flag->is_boolean())
            throw std::invalid_argument("`makePublic` must be a boolean");
        options.makePublic = flag->get<bool>();
    }
    options.width = optional_u32(json, "width");
    options.height = optional_u32(json, "height");
    return options;
}

// Writes the sound inside the ranges, joined end to end, to an MP4 file. False means there was
// nothing to export, because there are no ranges or no sound track, and no file is made. Errors
// throw, and a partly written file is removed.
bool export_transcript_audio(
    const fs::path& source, const fs::path& output, const std::vector<library::SourceRange>& ranges)
{
    if (ranges.empty())
        return false;
    if (!platform::open_media_reader(source)->has_audio())
        return false;
    remove_quietly(output);
    std::unique_ptr<platform::Mp4Writer> writer;
    // `output_start` is where the current range begins in the new file, and `written_until` is the
    // end of the last sound written. They differ when the source has gaps.
    int64_t written_until = 0;
    int64_t output_start = 0;
    bool wrote = false;
    // One pass over the sound for ranges in source order: the sample that ends a range is kept for
    // the next one, and the file is opened again only for a range that starts before what was read.
    std::unique_ptr<platform::MediaReader> reader;
    std::optional<platform::DecodedSample> held;
    int64_t read_until = 0;
    platform::StreamEnds ends;
    // Hands out the held sample before reading on. Video and empty samples are skipped, and
    // `read_until` follows the end of the last sound sample read.
    auto next_sample = [&]() -> std::optional<platform::DecodedSample> {
        if (held)
            return std::exchange(held, std::nullopt);
        while (auto sample = reader->read_next_sample(ends)) {
            if (sample->video || sample->bytes.empty())
                continue;
            read_until = sample->time + platform::audio_duration_ticks(sample->bytes.size());
            return sample;
        }
        return std::nullopt;
    };
    try {
        for (const auto& range : ranges) {
            int64_t start = range_ticks(range.start_ms);
            int64_t end = range_ticks(range.end_ms);
            // Empty or reversed ranges are skipped and take no time in the output.
            if (end <= start)
                continue;
            // The reader only moves forward. After a range of 0 to 2 s the held sample starts near
            // 2 s, so a next range from 1 s needs a fresh reader, while one from 5 s just reads
            // on.
            if (!reader || (held ? held->time : read_until) > start) {
                reader = platform::open_media_reader(source);
                reader->deselect_all();
                reader->select_pcm_audio();
                ends = {};
                // Only sound is selected, so the video stream is marked as ended from the start.
                ends.video = true;
                held.reset();
                read_until = 0;
            }
            while (auto sample = next_sample()) {
                int64_t sample_start = sample->time;
                size_t frames = sample->bytes.size() / platform::kAudioBytesPerFrame;
                int64_t sample_end = sample_start + platform::audio_duration_ticks(sample->bytes.size());
                // The sample lies wholly behind this range but may belong to the next, so it is
                // kept instead of dropped.
                if (sample_start >= end) {
                    held = std::move(sample);
                    break;
                }
                if (sample_end <= start)
                    continue;
                // The sample frames that lie inside [start, end).
                auto frame_at = [&](int64_t time) {
                    double offset = static_cast<double>(time - sample_start) * 48000.0 / platform::kMediaTicksPerSecond;
                    return static_cast<size_t>(std::clamp(std::ceil(offset), 0.0, static_cast<double>(frames)));
                };
                size_t first = sample_start >= start ? 0 : frame_at(start);
                size_t last = sample_end <= end ? frames : frame_at(end);
                // A sample that reaches past the range belongs partly to the next range too.
                if (sample_end > end)
                    held = sample;
                // A range shorter than the distance between two frames can leave nothing to write.
                if (last > first) {
                    // Moves source time to output time. Say 1 s is already laid out and the range
                    // starts at 2000 ms: a sample starting at 1990 ms has first = 480, which gives
                    // 1000 - 10 + 10 = 1000 ms.
                    int64_t at = output_start + (sample_start - start)
                        + static_cast<int64_t>(first) * platform::kMediaTicksPerSecond / 48000;
                    // Rounding between frames and ticks can place a sample slightly before the end
                    // of the last one; this keeps written times from overlapping.
                    at = std::max(at, written_until);
                    // Opened only when there is sound to write, so ranges without any do not
                    // create a file.
                    if (!writer)
                        writer = platform::open_mp4_writer_with_fallback(output, std::nullopt, true);
                    std::span<const uint8_t> pcm(sample->bytes.data() + first * platform::kAudioBytesPerFrame,
                        (last - first) * platform::kAudioBytesPerFrame);
                    writer->write_audio_sample(pcm, at);
                    written_until = at + platform::audio_duration_ticks(pcm.size());
                    wrote = true;
                }
                // A held sample here reaches past the end of the range, so the range is complete.
                if (held)
                    break;
            }
            // Advances by the full length of the range even if less sound was found, so later
            // ranges keep their place on the joined timeline.
            output_start += end - start;
        }
        // The recording has a sound track but none of it falls in the ranges; unlike a missing
        // track, this is an error.
        if (!wrote)
            throw AppError("The recording has no sound in the kept ranges");
        writer->finish();
    } catch (...) {
        // The writer must let go of the file before it is removed, because some systems refuse to
        // delete an open file.
        writer.reset();
        remove_quietly(output);
        throw;
    }
    return true;
}

// Returns the storage id, or nothing when the recording has no sound to export. The export runs as
// a blocking job, and the temporary file is deleted whether the upload succeeds or throws.
std::optional<std::string> upload_transcript_audio(account::Cloud& cloud, const fs::path& source,
    const fs::path& folder, const std::vector<library::SourceRange>& ranges, const std::string& project_id,
    const std::optional<account::TenantKey>& tenant, const std::optional<std::string>& video_id)
{
    // A share and a sync of one project may run at once: each writes a file of its own.
    auto output = folder / ("transcript-audio-" + core::random_hex(8) + ".m4a");
    // The job gets its own copies of the paths and ranges, so it does not depend on the caller's
    // references.
    bool written = library::wait_for_blocking_job(
        [source, output, ranges] { return export_transcript_audio(source, output, ranges); },
        "Audio export stopped: ", library::JobFailure::AnswerAppErrors);
    if (!written)
        return std::nullopt;
    // The upload uses a fixed name; the random one serves only the local file.
    UploadRequest request { project_id, output, "audio.m4a", "audio/mp4", "audio", tenant, video_id };
    try {
        auto storage_id = multipart_upload(cloud, request);
        remove_quietly(output);
        return storage_id;
    } catch (...) {
        remove_quietly(output);
        throw;
    }
}

namespace {

// Splits the words in order into groups of kWordsPerChunk. The last group holds the rest, and no
// words give no groups.
std::vector<std::vector<transcription::TimedText>> word_chunks(const std::vector<transcription::TimedText>& words)
{
    std::vector<std::vector<transcription::TimedText>> chunks;
    for (size_t at = 0; at < words.size(); at += kWordsPerChunk) {
        auto end = std::min(words.size(), at + kWordsPerChunk);
        chunks.emplace_back(
            words.begin() + static_cast<std::ptrdiff_t>(at), words.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

void warn(const std::string& what, const std::exception& error)
{
    std::fprintf(stderr, "tovrenic: %s: %s\n", what.c_str(), error.what());
}

}

// Runs after the video exists, because both calls need its id. The two steps are independent: an
// AppError in one is logged and the other is still tried. `verb` only fills the log text, as in
// "shared without the description".
void send_transcript_and_description(account::Cloud& cloud, std::string_view project_id, const std::string& video_id,
    const std::optional<transcription::MappedTranscript>& mapped, const std::optional<std::string>& language,
    const std::optional<std::string>& description, const std::optional<account::TenantKey>& tenant,
    std::string_view verb)
{
    if (mapped) {
        emit_upload_stage(cloud, project_id, "transcript");
        Json args {
            { "videoId", video_id },
            { "segments", transcript_segments_json(mapped->segments) },
            { "wordChunks", transcript_word_chunks_json(word_chunks(mapped->words)) },
        };
        if (language)
            args["language"] = *language;
        try {
            cloud_call(cloud, kMutation, "videoTranscriptEditing:saveClientTranscript", args, tenant);
        } catch (const AppError& error) {
            warn(std::string(verb) + " without the local transcript", error);
        }
    }
    // An absent or empty description is not sent, so the cloud's text is left alone.
    if (description && !description->empty()) {
        try {
            cloud_call(cloud, kMutation, "videos:update",
                Json { { "videoId", video_id }, { "description", *description } }, tenant);
        } catch (const AppError& error) {
            warn(std::string(verb) + " without the description", error);
        }
    }
}

// Creates a new cloud video each time it runs, even if the project already has a cloud copy, whose
// record is then replaced.
Json share_published_video(library::Library& library, account::Cloud& cloud, const UploadOptions& options)
{
    auto project = library::load_project(library, options.id);
    if (!project.published)
        throw AppError("Publish the video before sharing it");
    const auto published = *project.published;
    auto folder = library::project_dir(library, project.id);
    auto video_path = folder / published.file;

    emit_upload_stage(cloud, project.id, "signing-in");
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    auto org_id = tenant.wanted_organization();
    auto site = account::snapshot_cloud_settings(cloud).webUrl;

    // Refuses only when the existing copy is on this same site under another organization. A copy
    // on a different site does not stop the share.
    if (project.cloud && account::same_site_url(project.cloud->server, site) && project.cloud->org_id != org_id)
        throw AppError(account::tenant_mismatch_message("recording", project.cloud->org_name));

    // No video id is passed, since the video is created only after its files are stored.
    auto video_storage_id = upload_to_storage(cloud,
        UploadRequest { project.id, video_path, published.file, published.mime_type, "video", tenant, std::nullopt });
    auto video_size = size_of_file(video_path);

    std::optional<std::string> thumbnail_storage_id;
    if (project.files.thumbnail) {
        const auto& name = *project.files.thumbnail;
        std::error_code missing;
        auto status = fs::status(folder / name, missing);
        if (!missing && fs::exists(status)) {
            emit_upload_stage(cloud, project.id, "thumbnail");
            // A failed thumbnail upload leaves the id empty, and the video is created without one.
            try {
                thumbnail_storage_id = upload_to_storage(cloud,
                    UploadRequest { project.id, folder / name, name,
                        name.ends_with(".png") ? "image/png" : "image/jpeg", "thumbnail", tenant, std::nullopt });
            } catch (const AppError&) {
            }
        }
    }

    const auto& ranges = published.audio_ranges;
    bool has_ranges = ranges && !ranges->empty();
    std::optional<std::string> audio_storage_id;
    // The sound is taken from the screen recording and cut to the published ranges, so both are
    // needed.
    if (has_ranges && project.files.screen) {
        emit_upload_stage(cloud, project.id, "audio");
        try {
            audio_storage_id = upload_transcript_audio(
                cloud, folder / *project.files.screen, folder, *ranges, project.id, tenant, std::nullopt);
        } catch (const AppError& error) {
            // Sound is optional for a share: the id stays empty and the share goes on.
            warn("sharing without transcript audio", error);
        }
    }

    std::optional<transcription::MappedTranscript> mapped;
    std::optional<std::string> language;
    // The transcript does not depend on the sound upload: it is mapped even if that failed or
    // there is no screen recording.
    if (has_ranges) {
        try {
            if (auto file = transcription::read_transcript_file(folder)) {
                mapped = transcription::map_transcript_to_kept_ranges(*file, *ranges);
                language = file->language;
            }
        } catch (const AppError&) {
            mapped.reset();
        }
    }

    emit_upload_stage(cloud, project.id, "creating");
    Json create {
        { "title", project.title },
        { "storageId", video_storage_id },
        { "durationMs", published.duration_ms },
        { "mode", std::string(project.mode == "camera" ? "camera" : "screen") },
        { "mimeType", published.mime_type },
        { "sizeBytes", video_size },
    };
    if (thumbnail_storage_id)
        create["thumbnailStorageId"] = *thumbnail_storage_id;
    if (audio_storage_id)
        create["audioStorageId"] = *audio_storage_id;
    if (options.width && options.height) {
        create["width"] = *options.width;
        create["height"] = *options.height;
    }
    // Set only when a local transcript is ready to be sent once the video exists.
    if (mapped)
        create["skipTranscription"] = true;
    CreateResult created;
    try {
        created = cloud_call<CreateResult>(cloud, kAction, "videoActions:create", create, tenant);
    } catch (const AppError& error) {
        // Only an error that names this very field leads to a second try without it; other errors
        // go to the caller. `mapped` is kept, so the local transcript is still sent afterwards.
        if (!create.contains("skipTranscription")
            || std::string_view(error.what()).find("skipTranscription") == std::string_view::npos)
            throw;
        create.erase("skipTranscription");
        created = cloud_call<CreateResult>(cloud, kAction, "videoActions:create", create, tenant);
    }
    const auto& video_id = created.video_id;

    send_transcript_and_description(
        cloud, project.id, video_id, mapped, language, project.description, tenant, "shared");

    auto share_url = site + "/videos/" + video_id;
    if (options.makePublic) {
        emit_upload_stage(cloud, project.id, "sharing");
        auto visibility = cloud_call<VisibilityResult>(cloud, kAction, "videoShares:setVisibility",
            Json { { "videoId", video_id }, { "visibility", "public" } }, tenant);
        // The token gives the public link; without one the "/videos/" link stays. Whichever is
        // chosen is also stored in the project as the share link.
        if (visibility.share_token)
            share_url = site + "/v/" + *visibility.share_token;
    }

    library::CloudCopy copy;
    copy.video_id = video_id;
    copy.share_url = share_url;
    copy.server = site;
    // The published revision is recorded, not the project's current one, because the published
    // file is what was uploaded. `web_revision` starts at 0 and is replaced when a later sync
    // succeeds.
    copy.edit_revision = published.edit_revision;
    copy.uploaded_at = library::record_time_now();
    copy.org_id = org_id;
    if (org_id)
        copy.org_name = account::active_org_name(account::snapshot_account(cloud));
    copy.web_revision = 0;
    // Recorded only if the sound reached the cloud. A later sync compares this key to decide
    // whether it can keep that sound.
    if (audio_storage_id)
        copy.audio_key = published_audio_key(published);

    library::Project saved;
    {
        std::lock_guard lock(library.lock());
        // Loaded again because the project may have changed during the uploads; only its cloud
        // part is replaced, so those changes survive.
        saved = library::load_project(library, project.id);
        saved.cloud = copy;
        library::save_project(library, saved);
    }
    emit_upload_stage(cloud, project.id, "done");
    return library::project_summary_reply(library, std::move(saved));
}

}
