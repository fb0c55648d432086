/*
 * Creates, saves and deletes guide drafts for an agent, and announces saves and deletions to
 * listeners. Creating writes a fresh folder with a finished, empty capture. Saving checks the
 * document first, then compares revisions, checks the images and stores everything under the store
 * lock. The event goes out only after the work has succeeded, since a failure throws before it is
 * reached.
 */
#include "guides/agent_sops.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/text.h"
#include "core/uuid.h"
#include "guide_capture/capture_file.h"

#include <system_error>

namespace tovrenic::guides {

namespace fs = std::filesystem;
using core::AppError;
using core::Json;

namespace {

constexpr size_t kMaxSummaryCharacters = 300;

void emit_edited(
    const library::EventEmitter& emit, std::string_view id, uint64_t revision, std::string_view summary, bool deleted)
{
    if (emit)
        emit("sop-edited",
            { { "sopId", id }, { "revision", revision }, { "summary", summary }, { "deleted", deleted } });
}

void check_images_on_disk(const fs::path& dir, const std::set<std::string>& refs)
{
    for (const auto& id : refs) {
        std::error_code error;
        // The id is checked before it becomes part of a path, and a file system error counts as a
        // missing image. The first bad one throws, before the document is stored.
        if (!is_valid_asset_id(id) || !fs::is_regular_file(sop_asset_path(dir, id), error) || error)
            throw AppError("Image " + id + " is not on this computer any more. Try again.");
    }
}

}

std::string clean_edit_summary(std::string_view summary)
{
    auto text = core::to_valid_utf8(summary);
    std::string cleaned;
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the character's length. This relies on the text having been made
        // valid UTF-8 above, so that a step doesn't land inside a character.
        size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // U+0080 to U+009F are two bytes starting with C2: C2 85 is dropped whole, while C2 A9 is
        // kept.
        bool control = byte < 0x20 || byte == 0x7F
            || (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
        if (!control)
            cleaned.append(text, i, length);
        i += length;
    }
    // Cut after the cleaning, so removed characters don't use up the limit.
    return core::cut_to_characters(cleaned, kMaxSummaryCharacters);
}

Json agent_create_sop(const fs::path& sops, std::string_view app_version, uint64_t now_ms)
{
    auto id = core::new_uuid_v4();
    auto dir = sops / id;
    std::error_code error;
    // Doesn't follow links, so even a dangling link with this name counts as taken.
    if (fs::symlink_status(dir, error).type() != fs::file_type::not_found)
        throw AppError("Could not make a new SOP. Try again.");
    fs::create_directories(dir, error);
    if (error)
        throw AppError::file(core::os_error_text(error));
    guide_capture::SopCaptureFile capture;
    capture.id = id;
    capture.created_at = now_ms;
    capture.updated_at = now_ms;
    capture.status = guide_capture::CaptureStatus::Done;
    capture.capture.app_version = std::string(app_version);
    guide_capture::write_capture_file(dir, capture);
    return { { "id", id }, { "dir", path_text(dir) }, { "assetsDir", path_text(dir / "assets") } };
}

uint64_t agent_save_sop(SopStoreLock& store, const fs::path& sops, std::string_view id, const Json& document,
    std::optional<uint64_t> expected_revision, std::string_view summary, const library::EventEmitter& emit)
{
    auto dir = sop_dir(sops, id);
    // Done before taking the lock, so a bad document fails without holding up other writers.
    auto text = checked_document_text(dir, document);
    auto revision = with_sop_store(store, LockWait::Fail, [&] {
        // Read inside the lock, so no other holder can save between the comparison and the write.
        // An agent that expects 4 when this is 5 is refused; one that expects 5 stores 6. Without
        // an expected revision the comparison is skipped.
        auto current = read_sop_revision(dir);
        if (expected_revision && *expected_revision != current)
            throw AppError("This guide changed since you read it (you have revision "
                + std::to_string(*expected_revision) + ", it is now " + std::to_string(current)
                + "). Read it again with sop_get and retry.");
        auto refs = collect_asset_refs(document);
        check_images_on_disk(dir, refs);
        store_document(dir, text, refs, current + 1);
        return current + 1;
    });
    emit_edited(emit, id, revision, clean_edit_summary(summary), false);
    return revision;
}

void agent_delete_sop(const fs::path& sops, std::string_view id, const library::EventEmitter& emit)
{
    trash_draft(sop_dir(sops, id));
    // A deletion has no new revision, so 0 is sent.
    emit_edited(emit, id, 0, "Moved to the Trash", true);
}

}
