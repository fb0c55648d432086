#pragma once

#include "core/app_error.h"
#include "core/json.h"
#include "guide_capture/capture_records.h"
#include "library/raw_request.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::guides {

// The folder of one draft is <library root>/sops/<id>; its files are capture.json (guide capture's),
// sop.json (the document), revision.json, assets/<image id>.png and exports/.

inline constexpr size_t kMaxDocumentBytes = 8 * 1024 * 1024;

// The 36-character hyphenated form, 32 hex digits, the hyphenated form in braces, or behind
// "urn:uuid:" (prefix in any case); hex digits in either case.
bool is_valid_sop_id(std::string_view id);

// <sops>/<id> exactly as written; "Not a Tovrenic SOP" for an id that is no draft id.
std::filesystem::path sop_dir(const std::filesystem::path& sops, std::string_view id);

// The draft's capture.json: "That SOP no longer exists" when unreadable, a project data error when
// it is no capture record, "Not a Tovrenic SOP" when its format is another.
guide_capture::SopCaptureFile read_capture_file(const std::filesystem::path& dir);

// sop.json parsed (at most 128 levels deep); nothing when it is missing or no JSON.
std::optional<core::Json> read_sop_document(const std::filesystem::path& dir);

// revision.json's number; 0 when it is missing or not exactly one "revision" (or a one-number array).
uint64_t read_sop_revision(const std::filesystem::path& dir);
void write_sop_revision(const std::filesystem::path& dir, uint64_t revision);

// 1 to 100 bytes of ASCII letters, digits, "-", "." and "_", not starting with ".".
bool is_valid_asset_id(std::string_view id);
// <dir>/assets/<id>.png; "Not a SOP image" for an invalid id.
std::filesystem::path sop_asset_path(const std::filesystem::path& dir, std::string_view asset_id);

// Every string under assetId, sourceAssetId, renderedAssetId, coverAssetId or logoAssetId, at any depth.
std::set<std::string> collect_asset_refs(const core::Json& document);
// The lower-case .png files of assets whose valid id stem is not referenced.
std::vector<std::filesystem::path> list_orphan_assets(
    const std::filesystem::path& dir, const std::set<std::string>& referenced);

// The guide store lock: held across every read-revision, write-document, write-revision and prune.
class SopStoreLock {
public:
    class Guard {
    public:
        explicit Guard(std::unique_lock<std::mutex> lock)
            : m_lock(std::move(lock))
        {
        }

    private:
        std::unique_lock<std::mutex> m_lock;
    };

    // Waits for the holder.
    Guard lock();
    // "SOPs are busy. Try again." when held.
    Guard try_lock();

private:
    std::mutex m_mutex;
};

// The one lock of the process.
SopStoreLock& sop_store_lock();

enum class LockWait { Wait, Fail };

// The text a holder's unexpected failure reaches its caller with; it is also written to the log.
std::string unexpected_store_failure(std::string_view what);

// Runs the work under the lock. A failure other than an AppError releases the lock like any other
// and is reported to this caller alone as an AppError, so the next save works again.
template<typename Work> auto with_sop_store(SopStoreLock& store, LockWait wait, Work&& work)
{
    auto guard = wait == LockWait::Wait ? store.lock() : store.try_lock();
    try {
        return work();
    } catch (const core::AppError&) {
        throw;
    } catch (const std::exception& error) {
        throw core::AppError(unexpected_store_failure(error.what()));
    } catch (...) {
        throw core::AppError(unexpected_store_failure({}));
    }
}

// The page's commands.

core::Json list_sop_drafts(const std::filesystem::path& sops);
core::Json get_sop_draft(const std::filesystem::path& sops, std::string_view id);
// Answers the new revision.
uint64_t save_sop_document(SopStoreLock& store, const std::filesystem::path& sops, std::string_view id,
    const core::Json& document, std::optional<uint64_t> base_revision, bool overwrite);
// Answers the written file's path.
std::string write_sop_asset(
    const std::filesystem::path& sops, const library::RequestBody& body, const library::RequestHeaders& headers);
std::string read_sop_asset(const std::filesystem::path& sops, std::string_view id, std::string_view asset_id);
void delete_sop_draft(const std::filesystem::path& sops, std::string_view id);

// Shared with the agent commands.

// The document serialised for sop.json after the checks of every save: the draft is "done" and the
// document an object with a "blocks" array of at most kMaxDocumentBytes when indented.
std::string checked_document_text(const std::filesystem::path& dir, const core::Json& document);
// Writes sop.json, then revision.json with `revision`, then deletes the images it no longer names.
void store_document(
    const std::filesystem::path& dir, const std::string& text, const std::set<std::string>& refs, uint64_t revision);
// Moves the folder of a draft whose capture.json exists to the trash.
void trash_draft(const std::filesystem::path& dir);

// A raw-body draft request: the body (else `body_refusal`), the header sop-id (else "Missing the
// SOP id") and the visible-ASCII header `name` (else `name_refusal`), each taken unchanged.
struct DraftRequest {
    std::string_view bytes;
    std::string id;
    std::string value;
};
DraftRequest read_draft_request(const library::RequestBody& body, const library::RequestHeaders& headers,
    std::string_view body_refusal, std::string_view name, std::string_view name_refusal);

// Paths as text, with U+FFFD for what is not UTF-8.
std::string path_text(const std::filesystem::path& path);

}
