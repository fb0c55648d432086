/*
 * Works out which web video a project syncs to, and turns local data into the keys, texts and JSON
 * a sync needs. A project may hold two links to a site, an origin and a cloud copy; each becomes a
 * candidate with a time, and sync_target weighs the two. The other functions depend only on their
 * arguments and can be called in any order.
 */
#include "cloud/sync_helpers.h"

#include "account/site_url.h"

#include <cmath>
#include <limits>

namespace tovrenic::cloud {

namespace {

// The time serves only to choose between two candidates; callers of sync_target never see it.
struct Candidate {
    SyncTarget target;
    uint64_t time { 0 };
};

std::optional<Candidate> origin_candidate(const library::Project& project, std::string_view web_url)
{
    if (!project.origin)
        return std::nullopt;
    const auto& origin = *project.origin;
    if (origin.kind != "cloud" || !origin.video_id || !origin.server
        || !account::same_site_url(*origin.server, web_url))
        return std::nullopt;
    // The values fill SyncTarget by position. orgId and orgName have the same type, so swapping
    // them would still compile.
    SyncTarget target { *origin.video_id, origin.org_id, origin.org_name, "edits", origin.web_revision.value_or(0),
        true };
    // An origin that was never synced counts from the project's creation, so it still has a time
    // to compare.
    return Candidate { std::move(target), origin.synced_at.value_or(project.created_at) };
}

std::optional<Candidate> copy_candidate(const library::Project& project, std::string_view web_url)
{
    if (!project.cloud || !account::same_site_url(project.cloud->server, web_url))
        return std::nullopt;
    const auto& copy = *project.cloud;
    SyncTarget target { copy.video_id, copy.org_id, copy.org_name, "replace", copy.web_revision.value_or(0), false };
    return Candidate { std::move(target), copy.uploaded_at };
}

// Rounds halves away from zero, so 1499.5 becomes 1500. NaN gives 0 and values out of range are
// clamped, because casting them to int64_t is undefined behaviour.
int64_t whole_milliseconds(double value)
{
    if (std::isnan(value))
        return 0;
    double rounded = std::round(value);
    // This is 2^63, the first double too large for int64_t; the exact maximum, 2^63 - 1, has no
    // double of its own.
    if (rounded >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (rounded <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

core::Json timed_texts_json(const std::vector<transcription::TimedText>& items)
{
    auto array = core::Json::array();
    for (const auto& item : items)
        transcription::timed_text_to_json(item, array);
    return array;
}

}

std::optional<SyncTarget> sync_target(const library::Project& project, std::string_view web_url)
{
    auto origin = origin_candidate(project, web_url);
    auto copy = copy_candidate(project, web_url);
    // A tie goes to the origin: with the origin at 500, a copy at 500 loses and one at 501 wins.
    if (origin && copy)
        return copy->time > origin->time ? copy->target : origin->target;
    if (origin)
        return origin->target;
    if (copy)
        return copy->target;
    return std::nullopt;
}

std::string sync_error_message(std::string_view text)
{
    // The match is a case-sensitive search anywhere in the text, so a wrapped backend message is
    // still recognised.
    if (text.find("Could not find public function") != std::string_view::npos)
        return "This Tovrenic site can't take updates from the desktop app yet. Use Share to upload it as a new video.";
    if (text.find("Video not found") != std::string_view::npos || text.find("Not authorized") != std::string_view::npos)
        return "That Tovrenic video is gone, or you can't change it from this account. Use Share to upload it as a new "
               "video.";
    return std::string(text);
}

// Ranges 0 to 1499.6 and 2000 to 3000.2 give "0-1500,2000-3000". A list that is present but empty
// gives an empty key, which differs from "unknown".
std::string published_audio_key(const library::PublishedFile& file)
{
    if (!file.audio_ranges)
        return "unknown";
    std::string key;
    for (const auto& range : *file.audio_ranges) {
        if (!key.empty())
            key += ',';
        key += std::to_string(whole_milliseconds(range.start_ms)) + "-"
            + std::to_string(whole_milliseconds(range.end_ms));
    }
    return key;
}

bool optional_text_differs(const std::optional<std::string>& stored, const std::optional<std::string>& wanted)
{
    return stored != wanted;
}

core::Json transcript_segments_json(const std::vector<transcription::TimedText>& segments)
{
    return timed_texts_json(segments);
}

// A chunk without words stays in place as an empty array, so chunk positions are kept.
core::Json transcript_word_chunks_json(const std::vector<std::vector<transcription::TimedText>>& chunks)
{
    auto array = core::Json::array();
    for (const auto& chunk : chunks)
        array.push_back(timed_texts_json(chunk));
    return array;
}

}
