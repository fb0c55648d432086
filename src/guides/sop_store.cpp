/*
 * Stores guide drafts on disk, one folder per id, with the recording in capture.json, the edited
 * guide in sop.json, its number in revision.json and PNG images under assets. Ids are checked
 * before they become paths, and opening a draft starts with its capture record. A save validates
 * the document, takes the store lock, compares revisions, writes document and revision under the
 * cover of a pending record, and last deletes images the new document no longer names. Until a
 * readable sop.json exists, summaries are drawn from the recording. Listing passes over drafts
 * that fail to load, whereas opening one reports the failure.
 */
#include "guides/sop_store.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "guide_capture/capture_file.h"
#include "platform/trash.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace tovrenic::guides {

namespace fs = std::filesystem;
using core::AppError;
using core::Json;
using guide_capture::CaptureStatus;
using guide_capture::SopCaptureFile;

namespace {

constexpr size_t kMaxAssetIdBytes = 100;
constexpr size_t kMaxImageBytes = 64 * 1024 * 1024;
constexpr core::JsonReadOptions kDocumentReading { .max_depth = 128, .allow_byte_order_mark = true };
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// A document field that names an image must be listed here: store_document deletes images that
// collect_refs does not find, so a reference under an unlisted key would lose its file at the next
// save.
constexpr std::string_view kAssetKeys[]
    = { "assetId", "sourceAssetId", "renderedAssetId", "coverAssetId", "logoAssetId" };

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks the 8-4-4-4-12 layout, whose hyphens fall at positions 8, 13, 18 and 23, and hex digits
// elsewhere. The version and variant digits are not examined.
bool is_hyphenated_uuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_hex(text[i]))
            return false;
    }
    return true;
}

// Only the text is folded to lower case, so the prefix has to be passed in lower case or it never
// matches.
bool starts_with_ascii_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool file_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error) && !error;
}

// The last-write time in Unix milliseconds; nothing when unreadable or before 1970.
std::optional<uint64_t> modified_ms(const fs::path& path)
{
    std::error_code error;
    auto time = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    // The file clock may count from another epoch than 1970, so the time is moved to the system
    // clock before milliseconds are taken.
    auto system = fs::file_time_type::clock::to_sys(time);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
    if (ms < 0)
        return std::nullopt;
    return uint64_t(ms);
}

// Walks the whole tree, so a reference counts at whatever depth it sits. A listed key that holds
// an object or array instead of a string is walked like other members.
void collect_refs(const Json& value, std::set<std::string>& refs)
{
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (member.is_string()
                && std::find(std::begin(kAssetKeys), std::end(kAssetKeys), key) != std::end(kAssetKeys))
                refs.insert(member.get<std::string>());
            else
                collect_refs(member, refs);
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            collect_refs(item, refs);
    }
}

// Answers null for a value that is not an object as well as for a missing key, so callers can
// probe documents of unknown shape. The pointer refers into the object and lasts only as long as
// that object is left unchanged.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_step(const Json& block)
{
    const auto* kind = member(block, "kind");
    return kind && kind->is_string() && *kind == "step";
}

// The image file of the id when it exists.
Json cover_path(const fs::path& dir, const std::optional<std::string>& asset_id)
{
    // The id comes from document content, so it is tested here first: sop_asset_path would throw
    // on a bad one, and list_sop_drafts would then drop the whole draft over its cover.
    if (!asset_id || !is_valid_asset_id(*asset_id))
        return nullptr;
    auto path = sop_asset_path(dir, *asset_id);
    if (!file_exists(path))
        return nullptr;
    return path_text(path);
}

// A parsed sop.json decides title, step count, cover and update time; without one, each event with
// a screenshot counts as a step and the title stays empty. A recording with three screenshots thus
// shows 3 steps, and 2 once the saved document holds two step blocks.
Json draft_summary(const fs::path& dir, const SopCaptureFile& capture)
{
    auto document = read_sop_document(dir);
    std::string title;
    uint64_t updated = capture.updated_at;
    uint64_t steps = 0;
    std::optional<std::string> cover;
    if (document) {
        if (const auto* text = member(*document, "title"); text && text->is_string())
            title = text->get<std::string>();
        updated = modified_ms(dir / "sop.json").value_or(capture.updated_at);
        const auto* blocks = member(*document, "blocks");
        if (blocks && blocks->is_array()) {
            for (const auto& block : *blocks) {
                if (!is_step(block))
                    continue;
                ++steps;
                const auto* image = member(block, "image");
                const auto* asset = image ? member(*image, "assetId") : nullptr;
                // The first step that has an image supplies the cover, which need not be the first
                // step.
                if (!cover && asset && asset->is_string())
                    cover = asset->get<std::string>();
            }
        }
    } else {
        for (const auto& event : capture.events) {
            if (!event.screenshot)
                continue;
            ++steps;
            if (!cover)
                cover = event.screenshot->asset_id;
        }
    }
    Json apps = Json::array();
    for (const auto& event : capture.events) {
        if (!event.target || !event.target->app)
            continue;
        // Keeps each app once, in the order the recording first met it.
        if (std::find(apps.begin(), apps.end(), *event.target->app) == apps.end())
            apps.push_back(*event.target->app);
    }
    return { { "id", capture.id }, { "title", title }, { "createdAt", capture.created_at }, { "updatedAt", updated },
        { "stepCount", steps }, { "cover", cover_path(dir, cover) }, { "apps", std::move(apps) },
        { "dir", path_text(dir) } };
}

void check_done(const SopCaptureFile& capture)
{
    if (capture.status != CaptureStatus::Done)
        throw AppError("This SOP is still being captured");
}

}

// The body is checked first, then the draft id, then the named header, so a request lacking
// several of them is refused for the earliest.
DraftRequest read_draft_request(const library::RequestBody& body, const library::RequestHeaders& headers,
    std::string_view body_refusal, std::string_view name, std::string_view name_refusal)
{
    auto bytes = library::body_bytes(body, body_refusal);
    auto id = library::optional_header(headers, "sop-id");
    if (!id)
        throw AppError("Missing the SOP id");
    auto value = library::optional_header(headers, name);
    if (!value)
        throw AppError(std::string(name_refusal));
    return { bytes, std::move(*id), std::move(*value) };
}

std::string path_text(const fs::path& path)
{
    return core::to_valid_utf8(path.string());
}

// Accepts a UUID as 32 hex digits, hyphenated, in braces, or after "urn:uuid:" in any case. The
// forms are not converted into one another: sop_dir uses the text as given, so one UUID with and
// without hyphens names two different folders. No accepted form can contain a slash or dot, which
// keeps the folder directly under sops.
bool is_valid_sop_id(std::string_view id)
{
    if (id.size() == 32)
        return std::all_of(id.begin(), id.end(), is_hex);
    if (id.size() == 38 && id.front() == '{' && id.back() == '}')
        return is_hyphenated_uuid(id.substr(1, 36));
    constexpr std::string_view kUrn = "urn:uuid:";
    if (starts_with_ascii_case(id, kUrn))
        return is_hyphenated_uuid(id.substr(kUrn.size()));
    return is_hyphenated_uuid(id);
}

fs::path sop_dir(const fs::path& sops, std::string_view id)
{
    if (!is_valid_sop_id(id))
        throw AppError("Not a Tovrenic SOP");
    return sops / std::string(id);
}

SopCaptureFile read_capture_file(const fs::path& dir)
{
    auto text = core::read_whole_file(dir / "capture.json", core::kRecordFileLimit);
    if (!text)
        throw AppError("That SOP no longer exists");
    auto capture = guide_capture::read_capture_file(*text);
    if (capture.format != guide_capture::kCaptureFormat)
        throw AppError("Not a Tovrenic SOP");
    return capture;
}

std::optional<Json> read_sop_document(const fs::path& dir)
{
    auto text = core::read_whole_file(dir / "sop.json", core::kRecordFileLimit);
    if (!text)
        return std::nullopt;
    // Text that does not parse ends up like a missing file, so callers treat such a draft as one
    // without a document.
    return core::parse_json_value(*text, kDocumentReading);
}

namespace {

// Beside a save in progress: the revision it gives and the size and FNV-1a hash of the sop.json
// text it writes. A save cut short between its two files is then told apart by the document.
constexpr std::string_view kPendingRevisionFile = "revision.json.pending";

// Gives size and hash as decimals joined by a colon; an empty text yields
// "0:14695981039346656037". Bytes are read as unsigned because a negative char would be
// sign-extended and change the hash.
std::string document_mark(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return std::to_string(text.size()) + ":" + std::to_string(hash);
}

// The revision of a save that wrote sop.json and was cut short before revision.json.
std::optional<uint64_t> pending_revision(const fs::path& dir)
{
    auto pending = core::read_whole_file(dir / std::string(kPendingRevisionFile), core::kRecordFileLimit);
    if (!pending)
        return std::nullopt;
    auto value = core::parse_json_value(*pending);
    if (!value || !value->is_object())
        return std::nullopt;
    auto revision = value->find("revision");
    auto mark = value->find("document");
    if (revision == value->end() || !revision->is_number_unsigned() || mark == value->end() || !mark->is_string())
        return std::nullopt;
    // The record counts only while sop.json is the very text it describes. If a save to revision 8
    // stopped before replacing the document, the marks differ, the record is ignored and the 7 in
    // revision.json stands.
    auto document = core::read_whole_file(dir / "sop.json", core::kRecordFileLimit);
    if (!document || document_mark(*document) != mark->get<std::string>())
        return std::nullopt;
    return revision->get<uint64_t>();
}

}

uint64_t read_sop_revision(const fs::path& dir)
{
    // Asked first because, after an interrupted save, revision.json is still one behind the
    // document on disk.
    if (auto pending = pending_revision(dir))
        return *pending;
    auto text = core::read_whole_file(dir / "revision.json", core::kRecordFileLimit);
    if (!text)
        return 0;
    core::JsonNode root;
    try {
        root = core::read_json_node(*text);
    } catch (const core::JsonReadError&) {
        return 0;
    }
    using Kind = core::JsonNode::Kind;
    // Two shapes give a number, {"revision":7} and [7]. Other keys are ignored, but a repeated
    // "revision" is ambiguous and reads as 0, as do negative, fractional and non-number values.
    const core::JsonNode* number = nullptr;
    if (root.kind == Kind::Array) {
        if (root.items.size() != 1)
            return 0;
        number = &root.items.front();
    } else if (root.kind == Kind::Object) {
        for (const auto& entry : root.members) {
            if (entry.key != "revision")
                continue;
            if (number)
                return 0;
            number = &entry.value;
        }
    }
    return number && number->kind == Kind::Unsigned ? number->unsigned_value : 0;
}

void write_sop_revision(const fs::path& dir, uint64_t revision)
{
    guide_capture::write_draft_file_atomic(dir / "revision.json", "{\"revision\":" + std::to_string(revision) + "}");
}

bool is_valid_asset_id(std::string_view id)
{
    // With slashes excluded and no leading dot, an id is always one visible file name inside
    // assets. The 100-byte limit does not include the ".png" added later.
    if (id.empty() || id.size() > kMaxAssetIdBytes || id.front() == '.')
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_';
    });
}

fs::path sop_asset_path(const fs::path& dir, std::string_view asset_id)
{
    if (!is_valid_asset_id(asset_id))
        throw AppError("Not a SOP image");
    return dir / "assets" / (std::string(asset_id) + ".png");
}

std::set<std::string> collect_asset_refs(const Json& document)
{
    std::set<std::string> refs;
    collect_refs(document, refs);
    return refs;
}

// Lists the PNG files whose stem is not in the given set. A missing assets folder gives an empty
// list, and an error midway ends the walk with what was found so far, so a failure leads to fewer
// deletions, not more.
std::vector<fs::path> list_orphan_assets(const fs::path& dir, const std::set<std::string>& referenced)
{
    std::vector<fs::path> orphans;
    std::error_code error;
    for (fs::directory_iterator it(dir / "assets", error), end; !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != ".png")
            continue;
        auto stem = path.stem().string();
        // A file whose stem could not be an asset id is left alone, since no document could refer
        // to it through this store.
        if (core::to_valid_utf8(stem) != stem || !is_valid_asset_id(stem) || referenced.contains(stem))
            continue;
        orphans.push_back(path);
    }
    return orphans;
}

SopStoreLock::Guard SopStoreLock::lock()
{
    return Guard(std::unique_lock(m_mutex));
}

// Gives up at once where lock would wait, so the caller gets a message instead of a stall.
SopStoreLock::Guard SopStoreLock::try_lock()
{
    std::unique_lock guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock())
        throw AppError("SOPs are busy. Try again.");
    return Guard(std::move(guard));
}

std::string unexpected_store_failure(std::string_view what)
{
    auto detail = what.empty() ? std::string("an unknown error") : core::to_valid_utf8(std::string(what));
    std::fprintf(stderr, "tovrenic: the guide store failed unexpectedly: %s\n", detail.c_str());
    return "The SOP could not be saved because of an unexpected error (" + detail + "). Try again.";
}

SopStoreLock& sop_store_lock()
{
    // Built on first use, which the language makes thread-safe, and shared by the whole process.
    // Callers exclude each other only when they lock this same object.
    static SopStoreLock lock;
    return lock;
}

Json list_sop_drafts(const fs::path& sops)
{
    std::vector<Json> drafts;
    std::error_code error;
    for (fs::directory_iterator it(sops, error), end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().string();
        if (core::to_valid_utf8(name) != name || !is_valid_sop_id(name))
            continue;
        // One damaged draft must not hide the others, so its refusal skips just that folder.
        try {
            auto capture = read_capture_file(it->path());
            if (capture.status != CaptureStatus::Done)
                continue;
            drafts.push_back(draft_summary(it->path(), capture));
        } catch (const AppError&) {
            continue;
        }
    }
    // Newest first; drafts created in the same millisecond keep the order in which the folder walk
    // met them. Reading the key without a check relies on draft_summary having set it.
    std::stable_sort(drafts.begin(), drafts.end(),
        [](const Json& a, const Json& b) { return a["createdAt"].get<uint64_t>() > b["createdAt"].get<uint64_t>(); });
    Json list = Json::array();
    for (auto& draft : drafts)
        list.push_back(std::move(draft));
    return list;
}

Json get_sop_draft(const fs::path& sops, std::string_view id)
{
    auto dir = sop_dir(sops, id);
    auto capture = read_capture_file(dir);
    auto document = read_sop_document(dir);
    return { { "capture", guide_capture::capture_file_json(capture) },
        { "document", document ? std::move(*document) : Json(nullptr) }, { "revision", read_sop_revision(dir) },
        { "dir", path_text(dir) }, { "assetsDir", path_text(dir / "assets") } };
}

// Returns the exact text to be written, so the size limit applies to the indented form and not to
// a compact one. A recording that is not done is refused before the document is looked at.
std::string checked_document_text(const fs::path& dir, const Json& document)
{
    check_done(read_capture_file(dir));
    const auto* blocks = member(document, "blocks");
    if (!blocks || !blocks->is_array())
        throw AppError("Not a SOP document");
    auto text = core::to_pretty_json(document);
    if (text.size() > kMaxDocumentBytes)
        throw AppError("This SOP is too large to save");
    return text;
}

// Must run with the store lock held, as save_sop_document does, because the steps span several
// files. Going from revision 7 to 8, the record for 8 is written first but has no effect until
// sop.json holds the new text; from that moment readers get 8, even before revision.json does.
void store_document(const fs::path& dir, const std::string& text, const std::set<std::string>& refs, uint64_t revision)
{
    // The document and its revision are two files: the pending record makes the pair read as
    // the one before or the one after whatever moment a kill comes.
    auto pending_file = dir / std::string(kPendingRevisionFile);
    core::Json pending { { "revision", revision }, { "document", document_mark(text) } };
    guide_capture::write_draft_file_atomic(pending_file, core::to_compact_json(pending));
    try {
        guide_capture::write_draft_file_atomic(dir / "sop.json", text);
    } catch (...) {
        // The old document stays; so must its revision, also when the new text equals it.
        std::error_code ignored;
        fs::remove(pending_file, ignored);
        throw;
    }
    // The save has happened from here on: should revision.json not take the new number, the
    // pending record keeps giving it for as long as sop.json is this document.
    try {
        write_sop_revision(dir, revision);
        std::error_code removed;
        fs::remove(pending_file, removed);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: revision %llu of %s is kept in its pending record: %s\n",
            static_cast<unsigned long long>(revision), dir.c_str(), error.what());
    }
    // Images go last, once the new document is in place: removed earlier, they would be missing
    // from the old document if its replacement failed.
    for (const auto& orphan : list_orphan_assets(dir, refs)) {
        std::error_code ignored;
        fs::remove(orphan, ignored);
    }
}

// The revision is read inside the lock, so two saves based on 7 cannot both succeed: the first
// stores 8, and the second then finds 8 and is refused. With overwrite set, or with no base
// revision given, the comparison is skipped and the number still rises by one.
uint64_t save_sop_document(SopStoreLock& store, const fs::path& sops, std::string_view id, const Json& document,
    std::optional<uint64_t> base_revision, bool overwrite)
{
    auto dir = sop_dir(sops, id);
    auto text = checked_document_text(dir, document);
    return with_sop_store(store, LockWait::Wait, [&] {
        auto current = read_sop_revision(dir);
        if (!overwrite && base_revision && *base_revision != current)
            throw AppError("This SOP changed outside the review (now at revision " + std::to_string(current)
                + ", the review has " + std::to_string(*base_revision) + ").");
        store_document(dir, text, collect_asset_refs(document), current + 1);
        return current + 1;
    });
}

std::string write_sop_asset(
    const fs::path& sops, const library::RequestBody& body, const library::RequestHeaders& headers)
{
    auto [bytes, id, asset_id]
        = read_draft_request(body, headers, "Expected the image bytes", "asset-id", "Missing the image id");
    if (bytes.size() < kPngSignature.size() || bytes.size() > kMaxImageBytes || !bytes.starts_with(kPngSignature))
        throw AppError("Not a PNG image");
    auto dir = sop_dir(sops, id);
    read_capture_file(dir);
    auto path = sop_asset_path(dir, asset_id);
    // An existing image is never replaced under its id, so documents that already refer to it keep
    // showing the same picture.
    if (file_exists(path))
        throw AppError("That image already exists");
    guide_capture::write_draft_file_atomic(path, bytes);
    return path_text(path);
}

std::string read_sop_asset(const fs::path& sops, std::string_view id, std::string_view asset_id)
{
    auto path = sop_asset_path(sop_dir(sops, id), asset_id);
    auto bytes = core::read_whole_file(path, core::kPictureFileLimit);
    if (!bytes)
        throw AppError("That image no longer exists");
    return std::move(*bytes);
}

void trash_draft(const fs::path& dir)
{
    // Only the presence of capture.json is tested, not its content, so a draft whose record no
    // longer parses can still be deleted.
    if (!file_exists(dir / "capture.json"))
        throw AppError("That SOP no longer exists");
    try {
        platform::move_to_trash(dir);
    } catch (const std::exception& failure) {
        throw AppError(std::string("Could not move the SOP to the Trash: ") + failure.what());
    }
}

void delete_sop_draft(const fs::path& sops, std::string_view id)
{
    trash_draft(sop_dir(sops, id));
}

}
