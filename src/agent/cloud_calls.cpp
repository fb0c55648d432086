/*
 * Turns a call name sent by the page into a request to a cloud function, taking the function's
 * path, kind and permitted argument keys from constant tables. find_call looks the name up,
 * unknown_call_text words the refusal when there is no such entry, and the entry found then drives
 * call_with_reply or enhance_call. The first hands a function's error data back as an ordinary
 * reply; the second throws on failure and can tie the call to a recording's cloud video. The
 * tables are never copied: the spans and pointers given out refer to static data and stay valid
 * while the program runs.
 */
#include "agent/cloud_calls.h"

#include "account/token_broker.h"
#include "cloud/backend_call.h"
#include "cloud/video_settings.h"
#include "core/app_error.h"

#include <array>

namespace tovrenic::agent {

namespace {

using cloud::kAction;
using cloud::kMutation;
using cloud::kQuery;
using core::AppError;
using core::Json;
using Keys = std::span<const std::string_view>;

// For calls that take nothing from the page: the loop in enhance_args runs zero times over it and
// yields an empty object, whatever the page sent.
constexpr Keys kNone {};

// ---- AI video tasks on a recording

constexpr std::array<std::string_view, 11> kSaveTemplateKeys { "templateId", "name", "background", "screenPadding",
    "screenRadius", "screenShadow", "cameraPosition", "captionPreset", "introTitle", "outroTitle", "defaultCta" };
constexpr std::array<std::string_view, 13> kSaveElementKeys { "elementId", "kind", "startMs", "endMs", "label",
    "description", "x", "y", "width", "height", "url", "options", "required" };
constexpr std::array<std::string_view, 1> kElementId { "elementId" };
// Shared by the accept and reject entries, so a key added here would pass for both.
constexpr std::array<std::string_view, 1> kProposalId { "proposalId" };
constexpr std::array<std::string_view, 3> kCreateTaskKeys { "title", "description", "sourceTimestampMs" };
constexpr std::array<std::string_view, 4> kUpdateTaskKeys { "taskId", "title", "description", "status" };
constexpr std::array<std::string_view, 2> kUpdateVideoKeys { "title", "description" };
// The argument named "kind" that the page sends with generateDocument; it has nothing to do with
// CallSpec::kind, which tells query, mutation and action apart.
constexpr std::array<std::string_view, 1> kKind { "kind" };
constexpr std::array<std::string_view, 5> kDirectorPlanKeys { "instruction", "silenceRanges", "hasCaptionTrack",
    "hasTemplate", "hasClickMarkers" };

// The last two values of a row are video_bound and generates, in that order. Rows that name their
// target by its own id, such as updateTask with taskId, are not video-bound. The array size must
// equal the number of rows: a smaller one does not compile, while a larger one compiles and adds
// blank entries that unknown_call_text would list too.
constexpr std::array<CallSpec, 17> kEnhanceCalls { {
    { "listTemplates", kQuery, "kestavoV2:listTemplates", kNone, false },
    { "saveTemplate", kMutation, "kestavoV2:saveTemplate", kSaveTemplateKeys, false },
    { "listInteractiveElements", kQuery, "kestavoV2:listInteractiveElements", kNone, true },
    { "saveInteractiveElement", kMutation, "kestavoV2:saveInteractiveElement", kSaveElementKeys, true },
    { "removeInteractiveElement", kMutation, "kestavoV2:removeInteractiveElement", kElementId, false },
    { "listDocuments", kQuery, "kestavoV2:listDocuments", kNone, true },
    { "listTaskProposals", kQuery, "kestavoV2:listTaskProposals", kNone, true },
    { "acceptTaskProposal", kMutation, "kestavoV2:acceptTaskProposal", kProposalId, false },
    { "rejectTaskProposal", kMutation, "kestavoV2:rejectTaskProposal", kProposalId, false },
    { "listTasks", kQuery, "kestavoV2:listTasks", kNone, true },
    { "createTask", kMutation, "kestavoV2:createTask", kCreateTaskKeys, true },
    { "updateTask", kMutation, "kestavoV2:updateTask", kUpdateTaskKeys, false },
    { "updateVideo", kMutation, "videos:update", kUpdateVideoKeys, true },
    { "generateDocument", kAction, "kestavoV2Actions:generateDocument", kKind, true, true },
    { "generateDirectorPlan", kAction, "kestavoV2Actions:generateDirectorPlan", kDirectorPlanKeys, true, true },
    { "generateMetadata", kAction, "kestavoV2Actions:generateMetadata", kNone, true, true },
    { "generateTaskProposals", kAction, "kestavoV2Actions:generateTaskProposals", kNone, true, true },
} };

// ---- media shelf, voice-over and style templates

constexpr std::array<std::string_view, 4> kMediaListKeys { "kinds", "view", "search", "limit" };
constexpr std::array<std::string_view, 2> kPrepareUploadKeys { "contentType", "sizeBytes" };
constexpr std::array<std::string_view, 5> kFinishUploadKeys { "storageId", "name", "durationMs", "width", "height" };
constexpr std::array<std::string_view, 2> kSearchGifsKeys { "query", "offset" };
constexpr std::array<std::string_view, 6> kVoiceoverGenerateKeys { "source", "provider", "voice", "speed", "videoId",
    "localProjectId" };
constexpr std::array<std::string_view, 1> kJobId { "jobId" };
constexpr std::array<std::string_view, 3> kVoiceoverRecentKeys { "videoId", "localProjectId", "limit" };
constexpr std::array<std::string_view, 6> kVoiceoverRegenerateKeys { "jobId", "index", "text", "provider", "voice",
    "speed" };
constexpr std::array<std::string_view, 1> kTemplateId { "templateId" };
constexpr std::array<std::string_view, 2> kTemplateSaveKeys { "name", "look" };

// Rows that stop after the key list get false for both flags. The two voice-over rows that
// generate must still write the first false, because the values are matched by position.
// call_with_reply does not read video_bound, so here videoId is an ordinary argument that comes
// from the page.
constexpr std::array<CallSpec, 13> kMediaCalls { {
    { "list", kQuery, "media:list", kMediaListKeys },
    { "prepareUpload", kMutation, "media:prepareUpload", kPrepareUploadKeys },
    { "finishUpload", kAction, "media:finishUpload", kFinishUploadKeys },
    { "searchGifs", kAction, "media:searchGifs", kSearchGifsKeys },
    { "gifStatus", kQuery, "media:gifSearchStatus", kNone },
    { "voiceoverStatus", kQuery, "aiVoiceover:status", kNone },
    { "voiceoverGenerate", kMutation, "aiVoiceover:generate", kVoiceoverGenerateKeys, false, true },
    { "voiceoverJob", kQuery, "aiVoiceover:job", kJobId },
    { "voiceoverRecent", kQuery, "aiVoiceover:recentJobs", kVoiceoverRecentKeys },
    { "voiceoverRegenerate", kMutation, "aiVoiceover:regenerateLine", kVoiceoverRegenerateKeys, false, true },
    { "templateList", kQuery, "socialPresets:listTemplates", kNone },
    { "templateGet", kQuery, "socialPresets:getTemplate", kTemplateId },
    { "templateSave", kMutation, "socialPresets:saveTemplate", kTemplateSaveKeys },
} };

// ---- documentation articles, the knowledge base and its translations

constexpr std::array<std::string_view, 1> kArticleId { "articleId" };
constexpr std::array<std::string_view, 3> kRecordingContextKeys { "videoId", "sopId", "articleId" };
constexpr std::array<std::string_view, 6> kCreateArticleKeys { "videoId", "sopId", "types", "title", "categoryId",
    "document" };
constexpr std::array<std::string_view, 3> kSaveArticleKeys { "articleId", "document", "expectedRevision" };
// Used by exportData, translation and publishTranslation alike; a key that just one of them needs
// calls for a list of its own.
constexpr std::array<std::string_view, 2> kArticleLang { "articleId", "lang" };
constexpr std::array<std::string_view, 3> kMoveArticleKeys { "articleId", "categoryId", "beforeId" };
constexpr std::array<std::string_view, 4> kCreateCategoryKeys { "name", "description", "icon", "parentId" };
constexpr std::array<std::string_view, 6> kUpdateCategoryKeys { "categoryId", "name", "slug", "description", "icon",
    "visibility" };
constexpr std::array<std::string_view, 2> kSetSummaryKeys { "articleId", "summary" };
constexpr std::array<std::string_view, 6> kSaveSiteKeys { "name", "slug", "tagline", "brandColor", "visibility",
    "live" };
constexpr std::array<std::string_view, 1> kLinks { "links" };
constexpr std::array<std::string_view, 3> kSaveLanguagesKeys { "enabled", "defaultLang", "others" };
constexpr std::array<std::string_view, 5> kSaveTranslationKeys { "articleId", "lang", "entries", "summary",
    "expectedRevision" };

// No row sets a flag, so these calls run without the long deadline, and a video or article id
// comes from the page's arguments.
constexpr std::array<CallSpec, 19> kDocCalls { {
    { "list", kQuery, "docArticles:list", kNone },
    { "get", kQuery, "docArticles:get", kArticleId },
    { "recordingContext", kQuery, "docArticles:recordingContext", kRecordingContextKeys },
    { "create", kMutation, "docArticles:create", kCreateArticleKeys },
    { "save", kMutation, "docArticles:save", kSaveArticleKeys },
    { "exportData", kQuery, "docArticles:exportData", kArticleLang },
    { "categories", kQuery, "kb:categories", kNone },
    { "moveArticle", kMutation, "kb:moveArticle", kMoveArticleKeys },
    { "createCategory", kMutation, "kb:createCategory", kCreateCategoryKeys },
    { "updateCategory", kMutation, "kb:updateCategory", kUpdateCategoryKeys },
    { "setSummary", kMutation, "kb:setSummary", kSetSummaryKeys },
    { "siteSettings", kQuery, "kb:siteSettings", kNone },
    { "saveSite", kMutation, "kb:saveSite", kSaveSiteKeys },
    { "saveHeaderLinks", kMutation, "kb:saveHeaderLinks", kLinks },
    { "languages", kQuery, "kbTranslate:languages", kNone },
    { "saveLanguages", kMutation, "kbTranslate:saveLanguages", kSaveLanguagesKeys },
    { "translation", kQuery, "kbTranslate:get", kArticleLang },
    { "saveTranslation", kMutation, "kbTranslate:save", kSaveTranslationKeys },
    { "publishTranslation", kMutation, "kbTranslate:publish", kArticleLang },
} };

// ---- bug reports

constexpr std::array<std::string_view, 2> kBugContextKeys { "reportId", "videoId" };
constexpr std::array<std::string_view, 8> kBugSaveKeys { "reportId", "videoId", "formatId", "title", "fields", "steps",
    "ready", "overwrite" };
constexpr std::array<std::string_view, 8> kDiagnosticsKeys { "videoId", "kinds", "level", "failedOnly", "fromMs",
    "toMs", "limit", "offset" };

// recordingContext is an action here but a query in the documentation table, so the kind must be
// taken from the entry found and not inferred from the name.
constexpr std::array<CallSpec, 4> kBugCalls { {
    { "formats", kQuery, "bugReports:agentFormats", kNone },
    { "recordingContext", kAction, "bugReportActions:agentContext", kBugContextKeys },
    { "save", kMutation, "bugReports:agentSave", kBugSaveKeys },
    { "diagnostics", kAction, "bugReportActions:agentDiagnostics", kDiagnosticsKeys },
} };

// Both call paths take their limits from here, so the generates flag of an entry has the same
// effect in each of them. Fields other than long_call keep the defaults of CallLimits.
cloud::CallLimits limits_of(const CallSpec& spec)
{
    cloud::CallLimits limits;
    limits.long_call = spec.generates;
    return limits;
}

// The enhance form of the argument filter: like require_call_args_object, but a null value of an
// allowed key passes as null.
Json enhance_args(const Json& args, Keys allowed)
{
    // Null counts as "no arguments", so a call that needs none can be made without an object. An
    // array, a string or a number still throws below.
    if (args.is_null())
        return Json::object();
    if (!args.is_object())
        throw AppError("Expected an object of arguments");
    auto filtered = Json::object();
    // Walks the permitted names and not the page's keys, so an unknown key is dropped without an
    // error. With title and description allowed, {"title":"A","description":null,"owner":"x"}
    // becomes {"title":"A","description":null}.
    for (auto name : allowed) {
        auto found = args.find(name);
        if (found != args.end())
            filtered[std::string(name)] = *found;
    }
    return filtered;
}

}

std::span<const CallSpec> enhance_calls()
{
    return kEnhanceCalls;
}

std::span<const CallSpec> media_calls()
{
    return kMediaCalls;
}

std::span<const CallSpec> doc_calls()
{
    return kDocCalls;
}

std::span<const CallSpec> bug_calls()
{
    return kBugCalls;
}

// A linear search that is enough for tables of at most 19 rows. The table matters as much as the
// name: "list" is in the media and documentation tables, "save" and "recordingContext" in the
// documentation and bug report tables, each time with another path. The result points into the
// table, so the caller must not free it.
const CallSpec* find_call(std::span<const CallSpec> table, std::string_view name)
{
    for (const auto& spec : table) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

// For the bug report table and the name "x" this gives: unknown variant `x`, expected one of
// `formats`, `recordingContext`, `save`, `diagnostics`. The name is put in as it came, without
// escaping.
std::string unknown_call_text(std::span<const CallSpec> table, std::string_view name)
{
    std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
    for (size_t index = 0; index < table.size(); ++index) {
        if (index > 0)
            text += ", ";
        text += "`" + std::string(table[index].name) + "`";
    }
    return text;
}

Json call_with_reply(account::Cloud& cloud, const CallSpec& spec, const Json& args)
{
    auto filtered = cloud::require_call_args_object(args, spec.allowed);
    // No tenant is passed, which leaves the call to the active one; only the video-bound path of
    // enhance_call names a tenant.
    auto outcome = cloud::cloud_call_value(cloud, spec.kind, spec.path, filtered, std::nullopt, limits_of(spec));
    auto reply = Json::object();
    switch (outcome.kind) {
    case cloud::CallOutcome::Kind::Success:
        reply["ok"] = true;
        reply["value"] = core::sorted_json(outcome.value);
        return reply;
    // The function ran and reported an error of its own, so its data goes back to the page as a
    // reply instead of being thrown. "error" is added before "ok" to keep the names in ascending
    // order.
    case cloud::CallOutcome::Kind::ErrorData:
        reply["error"] = core::sorted_json(outcome.value);
        reply["ok"] = false;
        return reply;
    case cloud::CallOutcome::Kind::Failed:
        break;
    }
    // Reached for a failure that carries no error data. The stored error is thrown when there is
    // one, so its own text reaches the caller; the fixed sentence covers a failure that left none.
    if (outcome.error)
        throw *outcome.error;
    throw AppError("The call to Tovrenic failed.");
}

Json enhance_call(
    library::Library& library, account::Cloud& cloud, std::string_view id, const CallSpec& spec, const Json& args)
{
    auto web_url = account::snapshot_cloud_settings(cloud).webUrl;
    // Loaded ahead of the video_bound test, so the recording is read even for a call that does not
    // use it, and an error thrown by the load stops that call as well.
    auto project = library::load_project(library, id);
    auto filtered = enhance_args(args, spec.allowed);
    // Calls such as listTemplates or updateTask end here: they need no cloud copy of the recording
    // and run without a named tenant.
    if (!spec.video_bound)
        return core::sorted_json(
            cloud::cloud_call(cloud, spec.kind, spec.path, filtered, std::nullopt, limits_of(spec)));

    auto on_site = cloud::cloud_copy_on_site(project.cloud, web_url);
    // The pointer refers into on_site, which therefore has to stay a named variable until the call
    // is made. Any other alternative of the variant means there is no usable copy on this site,
    // and the user is told to share first.
    const auto* copy = std::get_if<library::CloudCopy>(&on_site);
    if (!copy)
        throw AppError(std::string(cloud::kShareFirstText));
    // Set after the filtering, and no key list of the enhance table contains videoId, so the page
    // cannot direct the call to another video.
    filtered["videoId"] = copy->video_id;
    // Must come before the call: its checks throw when they fail, and the tenant it returns is the
    // one the call is made for, which ties the request to the recording's organization.
    auto tenant = cloud::check_recording_tenant(cloud, *copy);
    return core::sorted_json(cloud::cloud_call(cloud, spec.kind, spec.path, filtered, tenant, limits_of(spec)));
}

}
