/*
 * Ties a local guide draft to its cloud copy through a link file in the draft's folder, and sends
 * images and the document to that copy. An upload goes in order: begin makes or finds the copy,
 * asset sends an image and notes its cloud id in the link, and save sends the document from the
 * link's revision. Before a request whose answer may get lost, a pending record is written beside
 * the link, by which a later try recognizes its own work. These steps hold one lock per draft. The
 * rest serves the guide editor and its images.
 */
#include "guides/sop_cloud.h"

#include "account/site_url.h"
#include "account/tenants.h"
#include "account/token_broker.h"
#include "cloud/backend_call.h"
#include "cloud/cloud_image.h"
#include "cloud/storage_upload.h"
#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/http_status.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "core/thread_pool.h"
#include "core/url.h"
#include "core/uuid.h"
#include "guides/sop_store.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <span>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <openssl/evp.h>
#include <unistd.h>

namespace tovrenic::guides {

namespace fs = std::filesystem;
using core::AppError;
using core::Json;
using core::JsonNode;

namespace {

constexpr std::string_view kLinkFile = "cloud.json";
constexpr std::string_view kGoneMessage = "The Tovrenic copy of this guide was deleted. Upload again to make a new one.";
// 40 MiB, the largest frame editor_sop_frame accepts.
constexpr size_t kMaxImageBytes = 41'943'040;
// The saves sent from a link's revision that the cloud has not confirmed yet, kept beside cloud.json.
constexpr std::string_view kPendingSaveFile = "cloud.json.pending";
// When a ninth unanswered save goes out, the oldest digest is dropped.
constexpr size_t kMaxPendingDocuments = 8;
// An image given to the cloud whose answer has not come back yet, kept beside cloud.json.
constexpr std::string_view kPendingAssetFile = "cloud.json.pending-image";
// The uid of a new cloud copy asked for whose answer has not come back yet, kept beside cloud.json.
constexpr std::string_view kPendingUidFile = "cloud.json.pending-uid";

// One lock per draft folder for the writers of its cloud.json; entries live as long as the process.
std::mutex& draft_cloud_lock(const fs::path& dir)
{
    // Guards only the map. The returned mutex is locked after this one is released, so a slow
    // upload of one draft doesn't block another.
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    // The normalized path is the key, so that two spellings of one folder, such as a/./b and a/b,
    // share a lock.
    auto& slot = locks[dir.lexically_normal().string()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

std::unique_lock<std::mutex> lock_draft_cloud(const fs::path& dir)
{
    auto& mutex = draft_cloud_lock(dir);
    // Tried without waiting first, so WaitOutside is set up only when another writer really holds
    // the draft.
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        core::ThreadPool::WaitOutside waiting;
        lock.lock();
    }
    return lock;
}

// Null means absent. Any other kind but text throws, which makes parse_sop_cloud_link answer with
// no link at all.
std::optional<std::string> optional_text(const JsonNode& node)
{
    if (node.kind == JsonNode::Kind::Null)
        return std::nullopt;
    if (node.kind != JsonNode::Kind::String)
        throw core::JsonReadError("invalid type", node.end);
    return node.text;
}

const std::string& required_text(const JsonNode& node)
{
    if (node.kind != JsonNode::Kind::String)
        throw core::JsonReadError("invalid type", node.end);
    return node.text;
}

uint64_t required_unsigned(const JsonNode& node)
{
    // Stricter than reply_revision: a number of another kind is refused, not converted.
    if (node.kind != JsonNode::Kind::Unsigned)
        throw core::JsonReadError("invalid type", node.end);
    return node.unsigned_value;
}

// A reply's number as a revision: fractions cut, negatives and non-numbers 0, the top clamped.
uint64_t reply_revision(const Json& reply)
{
    if (!reply.is_object())
        return 0;
    auto found = reply.find("revision");
    if (found == reply.end() || !found->is_number())
        return 0;
    if (found->is_number_unsigned())
        return found->get<uint64_t>();
    if (found->is_number_integer()) {
        auto value = found->get<int64_t>();
        return value < 0 ? 0 : static_cast<uint64_t>(value);
    }
    double value = found->get<double>();
    if (!std::isfinite(value) || value < 0)
        return 0;
    // This is 2 to the power 64. Converting a double that large to uint64_t is undefined, so it is
    // clamped first; a small value such as 7.9 becomes 7.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(std::trunc(value));
}

// The first `count` Unicode scalar values of UTF-8 text.
std::string first_characters(std::string_view text, size_t count)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes aren't counted, so the cut falls where the next character starts.
        // With a count of 2, the bytes 61 C3 A9 62 are cut before 62, which keeps the two-byte
        // character whole. Shorter text comes back unchanged.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (seen == count)
            return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

std::string without_trailing_slashes(std::string text)
{
    // All of them go, so a path added afterwards with its own slash doesn't end up with two.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

bool is_hex_fingerprint(const std::string& text)
{
    // 64 is the length of a SHA-256 digest in hex; shorter fingerprints are accepted too.
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// The uid an earlier begin asked the cloud for without hearing back; nothing when there is none.
std::optional<std::string> read_pending_uid(const fs::path& dir)
{
    auto text = core::read_whole_file(dir / kPendingUidFile);
    // Anything but 32 hex digits, such as a file with a trailing newline, counts as no pending
    // uid.
    if (!text || text->size() != 32 || !std::all_of(text->begin(), text->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return *text;
}

std::string new_uid()
{
    auto uuid = core::new_uuid_v4();
    std::string uid;
    for (char c : uuid) {
        // A UUID has 36 characters, 4 of them dashes, which leaves the 32 that read_pending_uid
        // and sop_cloud_begin look for.
        if (c != '-')
            uid.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return uid;
}

// Width and height from a PNG's IHDR chunk in the file's first 24 bytes; 0 and 0 when unreadable.
std::pair<uint32_t, uint32_t> png_header_size(const fs::path& path)
{
    auto bytes = core::read_file_head(path, 24);
    if (!bytes || bytes->size() < 24)
        return { 0, 0 };
    std::array<unsigned char, 24> head {};
    std::copy(bytes->begin(), bytes->end(), head.begin());
    static constexpr std::array<unsigned char, 8> kSignature { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    // The signature takes bytes 0 to 7 and the first chunk's length 8 to 11, so the chunk's name
    // is at 12.
    if (!std::equal(kSignature.begin(), kSignature.end(), head.begin()) || std::string_view(reinterpret_cast<char*>(head.data() + 12), 4) != "IHDR")
        return { 0, 0 };
    // PNG stores numbers with the highest byte first: 00 00 07 80 is 7 * 256 + 128 = 1920. The
    // casts come before the shifts so that a byte of 80 or more isn't shifted into a sign bit.
    auto word = [&](size_t at) {
        return (uint32_t(head[at]) << 24) | (uint32_t(head[at + 1]) << 16) | (uint32_t(head[at + 2]) << 8) | uint32_t(head[at + 3]);
    };
    // In IHDR the width comes first, at byte 16, and the height follows at 20.
    return { word(16), word(20) };
}

// The views point at string literals, so a copy stays valid for as long as the process runs.
struct ImageType {
    std::string_view content_type;
    std::string_view extension;
};

std::optional<ImageType> image_type_from_signature(std::string_view bytes)
{
    if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return ImageType { "image/png", "png" };
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF")
        return ImageType { "image/jpeg", "jpg" };
    // RIFF also wraps other formats, so the name at byte 8 is checked as well; bytes 4 to 7 hold a
    // size and are skipped.
    if (bytes.size() >= 13 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return ImageType { "image/webp", "webp" };
    return std::nullopt;
}

// A save that went out and whose answer never came back (a kill, a lost connection): the cloud
// may hold its document at a revision this link has not seen.
struct PendingSaves {
    std::string sopId;
    // The link's revision when the saves went out. Once the link moves on, read_pending_saves
    // ignores the record.
    uint64_t expectedRevision { 0 };
    // SHA-256 digests made by document_digest, oldest first, not the documents themselves.
    std::vector<std::string> documents;
    // The fingerprint given with the latest of these saves; it moves into the link when the link
    // catches up.
    std::optional<std::string> fingerprint;
};

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw AppError("SHA-256 is unavailable");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first, then the low half: AB becomes the letters a and b.
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

// The same for a document as sent and as the cloud gives it back, whatever order its keys come in.
std::string document_digest(const Json& document)
{
    // nlohmann::json keeps object keys sorted, so parsing and dumping once more gives the same
    // text for any key order. Bytes that aren't valid UTF-8 are replaced in the first dump, where
    // they would otherwise throw.
    return sha256_hex(nlohmann::json::parse(document.dump(-1, ' ', false, Json::error_handler_t::replace)).dump());
}

// The record for the link's current revision; nothing when there is none or it is for another.
std::optional<PendingSaves> read_pending_saves(const fs::path& dir, const SopCloudLink& link)
{
    auto text = core::read_whole_file(dir / kPendingSaveFile, core::kRecordFileLimit);
    if (!text)
        return std::nullopt;
    // With exceptions turned off, broken JSON gives a discarded value, which fails the object test
    // below and counts as no record.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("sopId") || !json["sopId"].is_string()
        || !json.contains("expectedRevision") || !json["expectedRevision"].is_number_unsigned()
        || !json.contains("documents") || !json["documents"].is_array())
        return std::nullopt;
    PendingSaves pending { json["sopId"].get<std::string>(), json["expectedRevision"].get<uint64_t>(), {}, {} };
    // A record left from another copy or an earlier revision says nothing about what the cloud may
    // hold now.
    if (pending.sopId != link.sopId || pending.expectedRevision != link.revision)
        return std::nullopt;
    for (auto& document : json["documents"]) {
        if (document.is_string())
            pending.documents.push_back(document.get<std::string>());
    }
    if (json.contains("fingerprint") && json["fingerprint"].is_string())
        pending.fingerprint = json["fingerprint"].get<std::string>();
    return pending;
}

void write_pending_saves(const fs::path& dir, const PendingSaves& pending)
{
    nlohmann::json json { { "sopId", pending.sopId }, { "expectedRevision", pending.expectedRevision },
        { "documents", pending.documents } };
    if (pending.fingerprint)
        json["fingerprint"] = *pending.fingerprint;
    core::write_file_atomic(dir / kPendingSaveFile, json.dump());
}

void remove_pending_saves(const fs::path& dir)
{
    std::error_code error;
    // A file that isn't there is no error to fs::remove, so the message below appears only when a
    // removal really failed.
    fs::remove(dir / kPendingSaveFile, error);
    if (error)
        std::fprintf(stderr, "tovrenic: could not remove %s: %s\n", (dir / kPendingSaveFile).c_str(),
            error.message().c_str());
}

// The cloud's copy holds a document this link sent but never heard back about: the link catches
// up to the cloud's revision, as the answer would have moved it.
bool catch_up_with_own_save(
    account::Cloud& cloud, const account::TenantKey& tenant, SopCloudLink& link, const PendingSaves& pending)
{
    auto record = cloud::cloud_call(cloud, cloud::kQuery, "sops:get", Json { { "sopId", link.sopId } }, tenant);
    if (!record.is_object() || !record.contains("document"))
        return false;
    auto revision = reply_revision(record);
    // If the cloud hasn't moved past the link, no lost save can explain the conflict.
    if (revision <= link.revision)
        return false;
    // The digest shows whose document the cloud holds now. With the link at 5 and the cloud at 6,
    // a known digest means the lost save made revision 6. If someone else has saved since, the
    // digest differs and the conflict stands.
    auto digest = document_digest(record["document"]);
    if (std::find(pending.documents.begin(), pending.documents.end(), digest) == pending.documents.end())
        return false;
    link.revision = revision;
    link.fingerprint = pending.fingerprint;
    return true;
}

// An image of the draft given to the cloud whose answer has not come back yet, with the stored
// file it was given as: the cloud's image of that file is this one, whoever else adds images.
struct PendingAsset {
    // A draft has a single record file, so the record of the next image replaces this one.
    std::string sopId;
    std::string localId;
    std::string storageId;
};

std::optional<PendingAsset> read_pending_asset(const fs::path& dir, const SopCloudLink& link, std::string_view local_id)
{
    auto text = core::read_whole_file(dir / kPendingAssetFile, core::kRecordFileLimit);
    if (!text)
        return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("sopId") || !json["sopId"].is_string() || !json.contains("localId")
        || !json["localId"].is_string() || !json.contains("storageId") || !json["storageId"].is_string())
        return std::nullopt;
    PendingAsset pending { json["sopId"].get<std::string>(), json["localId"].get<std::string>(),
        json["storageId"].get<std::string>() };
    // The record counts only for the same guide and the same image. An empty storage id is refused
    // because address_of_stored_file would match it against the empty piece before a path's first
    // slash.
    if (pending.sopId != link.sopId || pending.localId != local_id || pending.storageId.empty())
        return std::nullopt;
    return pending;
}

void write_pending_asset(const fs::path& dir, const PendingAsset& pending)
{
    nlohmann::json json { { "sopId", pending.sopId }, { "localId", pending.localId }, { "storageId", pending.storageId } };
    core::write_file_atomic(dir / kPendingAssetFile, json.dump());
}

void remove_pending_asset(const fs::path& dir)
{
    std::error_code error;
    fs::remove(dir / kPendingAssetFile, error);
}

// The cloud's text in a refusal's error data: the data when it is a text, its `message` when that is.
std::optional<std::string> error_data_message(const Json& data)
{
    if (data.is_string())
        return data.get<std::string>();
    if (data.is_object() && data.contains("message") && data["message"].is_string())
        return data["message"].get<std::string>();
    return std::nullopt;
}

bool names_deleted_guide(const std::optional<std::string>& message)
{
    // The refusal is recognized by its wording alone, so this text has to stay in step with what
    // the cloud sends.
    return message && message->find("Guide not found") != std::string::npos;
}

// The cloud guide is gone: the link and what was pending for it are forgotten, so that the next
// begin makes a new copy.
Json forget_deleted_guide(const fs::path& dir)
{
    std::error_code ignored;
    fs::remove(dir / kLinkFile, ignored);
    fs::remove(dir / kPendingAssetFile, ignored);
    // The saves recorded here were counted from a revision of the deleted copy and mean nothing
    // for a new one.
    fs::remove(dir / kPendingSaveFile, ignored);
    return Json { { "status", "gone" }, { "message", kGoneMessage } };
}

// Whether a signed image address is of the stored file `storage_id`: one segment of its path is
// that id (".../api/storage/<id>", or a bucket key made from it).
bool address_of_stored_file(std::string_view address, std::string_view storage_id)
{
    auto url = core::parse_url(address);
    if (!url)
        return false;
    std::string_view path = url->path;
    while (!path.empty()) {
        auto slash = path.find('/');
        // Whole segments are compared, so the id abc doesn't match abcd. For /api/storage/abc the
        // pieces are an empty one, api, storage and abc. Without a further slash the rest of the
        // path is the last piece.
        auto segment = path.substr(0, slash);
        if (segment == storage_id)
            return true;
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

// The image the cloud made for an earlier try whose answer never came: the guide's image of the
// stored file that try gave. Nothing when the cloud made none; the guide gone when it has none.
struct EarlierImage {
    // When set, id is empty and the link has to be forgotten; an empty id without it means the
    // image must be uploaded again.
    bool guide_gone { false };
    std::optional<std::string> id;
};

EarlierImage image_made_before(
    account::Cloud& cloud, const account::TenantKey& tenant, const SopCloudLink& link, const PendingAsset& pending)
{
    auto record = cloud::cloud_call(cloud, cloud::kQuery, "sops:get", Json { { "sopId", link.sopId } }, tenant);
    // Null is the cloud's answer for a guide it doesn't have. A reply of another odd shape counts
    // as no earlier image instead, so that the link isn't thrown away over it.
    if (record.is_null())
        return { true, std::nullopt };
    if (!record.is_object() || !record.contains("assetUrls") || !record["assetUrls"].is_object())
        return {};
    for (const auto& [id, url] : record["assetUrls"].items()) {
        if (url.is_string() && address_of_stored_file(url.get<std::string>(), pending.storageId))
            return { false, id };
    }
    return {};
}

}

std::string sop_cloud_link_file_text(const SopCloudLink& link)
{
    // Text that isn't valid UTF-8 gets replacement characters here; the default handler would
    // throw and the link would not be written.
    return sop_cloud_link_json(link).dump(2, ' ', false, Json::error_handler_t::replace);
}

Json sop_cloud_link_json(const SopCloudLink& link)
{
    Json assets = Json::object();
    for (const auto& [local, cloud] : link.assets)
        assets[local] = cloud;
    // uploadedAt is written as null until the first save, while the optional members below are
    // left out when they have no value.
    Json json { { "convexUrl", link.convexUrl }, { "sopId", link.sopId }, { "uid", link.uid },
        { "revision", link.revision }, { "assets", std::move(assets) },
        { "uploadedAt", link.uploadedAt ? Json(*link.uploadedAt) : Json(nullptr) }, { "url", link.url } };
    if (link.fingerprint)
        json["fingerprint"] = *link.fingerprint;
    if (link.orgId)
        json["orgId"] = *link.orgId;
    if (link.orgName)
        json["orgName"] = *link.orgName;
    return json;
}

std::optional<SopCloudLink> parse_sop_cloud_link(std::string_view text)
{
    // The position in this list is the case number in the switch below, and the first four are the
    // required ones. A new key goes at the end, with a new case.
    static constexpr std::array<std::string_view, 10> kKeys { "convexUrl", "sopId", "uid", "revision", "assets",
        "uploadedAt", "url", "fingerprint", "orgId", "orgName" };
    try {
        auto node = core::read_json_node(text);
        SopCloudLink link;
        auto seen = core::read_known_members(node, kKeys, [&](size_t index, const JsonNode& value) {
            switch (index) {
            case 0: link.convexUrl = required_text(value); break;
            case 1: link.sopId = required_text(value); break;
            case 2: link.uid = required_text(value); break;
            case 3: link.revision = required_unsigned(value); break;
            case 4:
                if (value.kind != JsonNode::Kind::Object)
                    throw core::JsonReadError("invalid type", value.end);
                // One image id that isn't text throws and discards the whole link, not just that
                // entry.
                for (const auto& member : value.members)
                    link.assets[member.key] = required_text(member.value);
                break;
            case 5:
                if (value.kind != JsonNode::Kind::Null)
                    link.uploadedAt = required_unsigned(value);
                break;
            case 6: link.url = required_text(value); break;
            case 7: link.fingerprint = optional_text(value); break;
            case 8: link.orgId = optional_text(value); break;
            case 9: link.orgName = optional_text(value); break;
            }
        });
        // Without the address, the guide id, the uid and the revision the link can't be used. The
        // other members keep their defaults when missing.
        if (!seen[0] || !seen[1] || !seen[2] || !seen[3])
            return std::nullopt;
        return link;
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
}

std::optional<SopCloudLink> read_sop_cloud_link(const fs::path& dir)
{
    // A missing file and one that can't be read both come out as no link.
    auto text = core::read_whole_file(dir / kLinkFile);
    if (!text)
        return std::nullopt;
    return parse_sop_cloud_link(*text);
}

void write_sop_cloud_link(const fs::path& dir, const SopCloudLink& link)
{
    auto text = sop_cloud_link_file_text(link);
    auto file = dir / kLinkFile;
    // In the same folder as the link, so that the rename below replaces the file in one step. A
    // reader finds the old text or the new one, not a part.
    auto temporary = dir / (std::string(kLinkFile) + ".tmp-write");
    {
        std::FILE* out = std::fopen(temporary.c_str(), "wb");
        if (!out)
            throw AppError::file(std::error_code(errno, std::generic_category()).message());
        bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        int saved = errno;
        // The call stands before the && so that it runs even after a failed write, and an earlier
        // failure isn't forgotten.
        written = std::fflush(out) == 0 && written;
        // The bytes must be on disk before the rename, or a power loss could leave the new name on
        // an empty file.
        written = ::fsync(::fileno(out)) == 0 && written;
        if (!written)
            saved = errno;
        // The file is closed whatever happened before. A failed close counts as a failed write,
        // because it can be the first to report one.
        if (std::fclose(out) != 0 && written) {
            written = false;
            saved = errno;
        }
        // Thrown before the rename, so cloud.json keeps its old text.
        if (!written)
            throw AppError::file(std::error_code(saved, std::generic_category()).message());
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error)
        throw AppError::file(error.message());
}

std::optional<SopCloudLink> load_sop_cloud_link_for_site(const fs::path& dir, std::string_view convex_url)
{
    auto link = read_sop_cloud_link(dir);
    // A link made for another deployment counts as none here, though sop_cloud_begin still takes
    // its uid from read_sop_cloud_link.
    if (!link || link->convexUrl != convex_url || link->sopId.empty())
        return std::nullopt;
    return link;
}

account::TenantKey check_guide_tenant(account::Cloud& cloud, const SopCloudLink& link)
{
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    // Two empty values match too: a copy made outside any organization fits a tenant that wants
    // none.
    if (link.orgId == tenant.wanted_organization())
        return tenant;
    // An organization whose name was not known when the copy was made is still not "Personal".
    auto name = link.orgId && !link.orgName ? std::optional<std::string>("another organization") : link.orgName;
    throw AppError(account::tenant_mismatch_message("guide", name));
}

Json sop_cloud_link(account::Cloud& cloud, const fs::path& sops, std::string_view id)
{
    // Reads without the draft's lock, so it doesn't wait for a running upload. The link file is
    // swapped in by a rename and is whole at any moment.
    auto dir = sop_dir(sops, id);
    auto settings = account::snapshot_cloud_settings(cloud);
    auto link = load_sop_cloud_link_for_site(dir, settings.convexUrl);
    return link ? sop_cloud_link_json(*link) : Json(nullptr);
}

Json sop_cloud_begin(account::Cloud& cloud, const fs::path& sops, std::string_view id, std::string_view title)
{
    auto dir = sop_dir(sops, id);
    read_capture_file(dir);
    auto lock = lock_draft_cloud(dir);
    auto settings = account::snapshot_cloud_settings(cloud);
    // A begin for a draft that is already linked makes nothing new and answers with the existing
    // link, so it can be repeated.
    if (auto link = load_sop_cloud_link_for_site(dir, settings.convexUrl)) {
        check_guide_tenant(cloud, *link);
        return sop_cloud_link_json(*link);
    }
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    auto previous = read_sop_cloud_link(dir);
    // The order matters: the uid in cloud.json first, even when that link is for another site,
    // then the one an unanswered begin left behind, and a new one last.
    auto uid = previous && previous->uid.size() == 32 ? previous->uid : read_pending_uid(dir).value_or(new_uid());
    if (!previous || previous->uid != uid) {
        // The uid is kept beside the link before the cloud makes the copy, so that a begin killed
        // after the cloud made it finds that copy again instead of making a second one, while a
        // begin that fails leaves cloud.json as it was.
        core::write_file_atomic(dir / kPendingUidFile, uid);
    }
    Json args { { "uid", uid }, { "title", first_characters(title, 160) } };
    auto reply = cloud::cloud_call(cloud, cloud::kMutation, "sops:create", args, tenant);
    // The pending uid stays on disk when this throws, so the next begin asks with the same uid.
    if (!reply.is_object() || !reply.contains("sopId") || !reply["sopId"].is_string())
        throw AppError("Tovrenic did not create the guide");

    SopCloudLink link;
    link.convexUrl = settings.convexUrl;
    link.sopId = reply["sopId"].get<std::string>();
    // The cloud's own uid wins over the one that was sent.
    link.uid = reply.contains("uid") && reply["uid"].is_string() ? reply["uid"].get<std::string>() : uid;
    // A link starts at revision 1 even when the reply carries no usable number.
    link.revision = std::max<uint64_t>(reply_revision(reply), 1);
    link.url = without_trailing_slashes(settings.webUrl) + "/sops/" + core::form_urlencode_component(link.sopId);
    if (auto org = tenant.wanted_organization()) {
        // Kept in the link so that check_guide_tenant can refuse later uploads made for a
        // different organization.
        link.orgId = *org;
        link.orgName = account::active_org_name(account::snapshot_account(cloud));
    }
    // Written before the pending uid is removed. A kill between the two leaves both files, and the
    // next begin finds the link first.
    write_sop_cloud_link(dir, link);
    std::error_code ignored;
    fs::remove(dir / kPendingUidFile, ignored);
    return sop_cloud_link_json(link);
}

// The draft's link to the configured site; "Start the upload first" without one.
static std::optional<SopCloudLink> require_site_link(account::Cloud& cloud, const fs::path& dir)
{
    auto link = load_sop_cloud_link_for_site(dir, account::snapshot_cloud_settings(cloud).convexUrl);
    if (!link)
        throw AppError("Start the upload first");
    return link;
}

Json sop_cloud_asset(account::Cloud& cloud, const fs::path& sops, std::string_view id, std::string_view asset_id)
{
    auto dir = sop_dir(sops, id);
    // The id becomes part of a file name below, so it is checked first.
    if (!is_valid_asset_id(asset_id))
        throw AppError("Not a SOP image");
    // Held through the network calls as well. The link is read here and written back at the end,
    // and another upload of this draft in between would lose its entry.
    auto lock = lock_draft_cloud(dir);
    auto link = require_site_link(cloud, dir);
    auto tenant = check_guide_tenant(cloud, *link);
    // An image the link already knows is answered without another upload, so a broken-off guide
    // upload can simply start over.
    if (auto known = link->assets.find(std::string(asset_id)); known != link->assets.end())
        return known->second;
    auto path = sop_asset_path(dir, asset_id);
    std::error_code error;
    if (!fs::exists(fs::status(path, error)) || error)
        throw AppError("A screenshot of this guide is missing");
    auto [width, height] = png_header_size(path);
    auto keep = [&](const std::string& cloud_id) {
        link->assets[std::string(asset_id)] = cloud_id;
        // The link is saved before the pending record goes. After a kill between the two, the
        // image is found in the link and the leftover record isn't asked for.
        write_sop_cloud_link(dir, *link);
        remove_pending_asset(dir);
        return Json(cloud_id);
    };
    // An earlier try may have registered this image without hearing back. Asking the cloud first
    // avoids a second copy of it.
    if (auto pending = read_pending_asset(dir, *link, asset_id)) {
        auto earlier = image_made_before(cloud, tenant, *link, *pending);
        if (earlier.guide_gone)
            return forget_deleted_guide(dir);
        // When the cloud made none, the image is uploaded again and the new record replaces the
        // old one.
        if (earlier.id)
            return keep(*earlier.id);
    }
    auto storage_id = cloud::upload_to_storage(cloud,
        cloud::UploadRequest { "sop-" + std::string(id), path, std::string(asset_id) + ".png", "image/png", "sop",
            tenant, std::nullopt });
    Json args { { "sopId", link->sopId }, { "storageId", storage_id }, { "role", "image" } };
    // Dimensions that couldn't be read from the PNG are left out rather than sent as 0.
    if (width > 0 && height > 0) {
        args["width"] = width;
        args["height"] = height;
    }
    // Recorded before the call, so that a retry after a lost answer knows the image the cloud made.
    write_pending_asset(dir, PendingAsset { link->sopId, std::string(asset_id), storage_id });
    auto outcome = cloud::cloud_call_value(cloud, cloud::kAction, "sops:registerAsset", args, tenant);
    switch (outcome.kind) {
    case cloud::CallOutcome::Kind::Success:
        // The pending record stays when this throws, so the next try checks whether the image was
        // made after all.
        if (!outcome.value.is_object() || !outcome.value.contains("assetId") || !outcome.value["assetId"].is_string())
            throw AppError("Tovrenic did not keep the image");
        return keep(outcome.value["assetId"].get<std::string>());
    case cloud::CallOutcome::Kind::ErrorData:
        if (names_deleted_guide(error_data_message(outcome.value)))
            return forget_deleted_guide(dir);
        // The cloud answered and kept nothing.
        remove_pending_asset(dir);
        break;
    // No answer came, so the record stays for the next try to look up.
    case cloud::CallOutcome::Kind::Failed:
        break;
    }
    throw outcome.error ? *outcome.error : AppError("Tovrenic did not keep the image");
}

namespace {

struct SaveCall {
    // References to what sop_cloud_save holds, so a SaveCall must not outlive that call.
    const fs::path& dir;
    const account::TenantKey& tenant;
    const Json& document;
    // Passed on to the cloud as it is; nothing here acts on it.
    bool force;
    std::optional<std::string> fingerprint;
    uint64_t now_ms;
};

// Sends the document once from the link's revision. On a conflict caused by this draft's own lost
// save it moves the link forward and sends once more. The second round gets may_catch_up as false,
// so it can't go on forever.
Json save_from_link(account::Cloud& cloud, const SaveCall& call, SopCloudLink link, bool may_catch_up)
{
    // Read before the new record replaces it. A conflict is checked against these earlier digests
    // only, because the cloud has just refused the document sent now.
    auto earlier = read_pending_saves(call.dir, link);
    // Recorded before the call, so that a save the cloud takes just before a kill is known as this
    // link's own afterwards rather than as someone else's change.
    auto pending = earlier.value_or(PendingSaves { link.sopId, link.revision, {}, {} });
    pending.documents.push_back(document_digest(call.document));
    if (pending.documents.size() > kMaxPendingDocuments)
        pending.documents.erase(pending.documents.begin());
    pending.fingerprint = call.fingerprint;
    write_pending_saves(call.dir, pending);
    Json args { { "sopId", link.sopId }, { "document", call.document }, { "expectedRevision", link.revision },
        { "force", call.force } };
    auto outcome = cloud::cloud_call_value(cloud, cloud::kMutation, "sops:save", args, call.tenant);
    switch (outcome.kind) {
    case cloud::CallOutcome::Kind::Success: {
        auto revision = reply_revision(outcome.value);
        // Guards against wrapping to 0 at the largest revision. The link moves by at least one:
        // from 5, a reply without a number gives 6 and a reply of 9 gives 9.
        auto next = link.revision == std::numeric_limits<uint64_t>::max() ? link.revision : link.revision + 1;
        link.revision = std::max(revision, next);
        link.uploadedAt = call.now_ms;
        link.fingerprint = call.fingerprint;
        // Written before the pending record is removed. If the removal never happens, the record
        // still names revision 5 while the link is at 6, and read_pending_saves passes over it.
        write_sop_cloud_link(call.dir, link);
        remove_pending_saves(call.dir);
        return Json { { "status", "saved" }, { "link", sop_cloud_link_json(link) } };
    }
    case cloud::CallOutcome::Kind::ErrorData: {
        const auto& data = outcome.value;
        std::string message = error_data_message(data).value_or("Tovrenic refused the guide");
        std::optional<std::string> code;
        if (data.is_object() && data.contains("code") && data["code"].is_string())
            code = data["code"].get<std::string>();
        // Needs a record from before this call. If a lost save took the cloud from 5 to 6, the
        // link moves to 6 and the document goes out again expecting 6, without the user seeing a
        // conflict.
        if (code == "SOP_CONFLICT" && earlier && may_catch_up && catch_up_with_own_save(cloud, call.tenant, link, *earlier)) {
            // Saved before the second try, so the caught-up revision is kept even if that try
            // fails.
            write_sop_cloud_link(call.dir, link);
            return save_from_link(cloud, call, std::move(link), false);
        }
        remove_pending_saves(call.dir);
        // A conflict is an answer the caller can act on, so it is returned as a status and not
        // thrown.
        if (code == "SOP_CONFLICT")
            return Json { { "status", "conflict" }, { "message", message } };
        if (names_deleted_guide(message))
            return forget_deleted_guide(call.dir);
        throw AppError(message);
    }
    case cloud::CallOutcome::Kind::Failed:
        // No answer: the cloud may have taken the document, so its record stays.
        break;
    }
    throw outcome.error ? *outcome.error : AppError("Tovrenic refused the guide");
}

}

Json sop_cloud_save(account::Cloud& cloud, const fs::path& sops, std::string_view id, const Json& document,
    bool force, const std::optional<std::string>& fingerprint, uint64_t now_ms)
{
    auto dir = sop_dir(sops, id);
    auto lock = lock_draft_cloud(dir);
    auto link = require_site_link(cloud, dir);
    auto tenant = check_guide_tenant(cloud, *link);
    // A malformed fingerprint is dropped and the document saved without one, instead of the save
    // being refused.
    auto valid_fingerprint = fingerprint && is_hex_fingerprint(*fingerprint) ? fingerprint : std::nullopt;
    return save_from_link(cloud, SaveCall { dir, tenant, document, force, valid_fingerprint, now_ms }, std::move(*link), true);
}

// Answers on, off or unknown. Only a clear sign counts as off; a failure before any of the page
// arrives is unknown.
std::string sop_site_status(account::Cloud& cloud, std::chrono::milliseconds limit)
{
    // A successful body arrives piece by piece: one that the time limit cuts off counts as empty
    // text, so the success status it came with still says the site is on.
    bool success_body_started = false;
    try {
        auto settings = account::snapshot_cloud_settings(cloud);
        core::HttpRequest request;
        request.url = without_trailing_slashes(settings.webUrl) + "/p/tovrenic-desktop-check";
        request.timeout = limit;
        if (!account::clear_text_allowed(request.url))
            return "unknown";
        request.headers.push_back({ "Accept", "*/*" });
        request.max_body_bytes = account::kWebReplyLimit;
        std::string body;
        auto response = cloud.http_client.stream(request, [&](std::span<const uint8_t> chunk, std::optional<uint64_t>) {
            success_body_started = true;
            // The inner minimum keeps the unsigned subtraction from going below 0. What goes past
            // the limit is dropped, so with 10 bytes of room a chunk of 50 adds 10.
            auto room = account::kWebReplyLimit - std::min<uint64_t>(body.size(), account::kWebReplyLimit);
            body.append(reinterpret_cast<const char*>(chunk.data()), std::min<uint64_t>(chunk.size(), room));
        });
        // The text gathered above is for success replies; for the others the body is taken from
        // the response.
        if (!response.ok())
            body = response.body;
        if (response.status == 404)
            return "off";
        // A page can say it wasn't found in its text while its status is a success, so the text is
        // searched before the status is trusted.
        if (body.find("NEXT_HTTP_ERROR_FALLBACK;404") != std::string::npos
            || body.find("data-tovrenic-sop=\"off\"") != std::string::npos)
            return "off";
        return response.ok() ? "on" : "unknown";
    } catch (...) {
        return success_body_started ? "on" : "unknown";
    }
}

namespace {

struct CallSpec {
    std::string_view name;
    std::string_view kind;
    std::string_view path;
    // Points at the constexpr arrays below, which last as long as the process. A span over a
    // temporary list would dangle in the static table.
    std::span<const std::string_view> keys;
};

constexpr std::array<std::string_view, 0> kNoKeys {};
constexpr std::array<std::string_view, 2> kCreateKeys { "title", "sourceVideoId" };
constexpr std::array<std::string_view, 3> kAppendKeys { "sopId", "blocks", "mainVideo" };
constexpr std::array<std::string_view, 2> kReplaceKeys { "sopId", "block" };
constexpr std::array<std::string_view, 1> kQueryKeys { "query" };
constexpr std::array<std::string_view, 1> kSopKeys { "sopId" };
constexpr std::array<std::string_view, 3> kPublishKeys { "sopId", "changeNote", "expectedRevision" };
constexpr std::array<std::string_view, 4> kAccessKeys { "sopId", "access", "allowEmbed", "allowDownload" };
constexpr std::array<std::string_view, 2> kPasswordKeys { "sopId", "password" };

const std::array<CallSpec, 10>& editor_calls()
{
    // The calls the editor may name; any other name is refused by editor_sop_request. A new entry
    // also needs the array's size raised here and in the return type.
    static const std::array<CallSpec, 10> calls { {
        { "list", cloud::kQuery, "sops:list", kNoKeys },
        { "create", cloud::kMutation, "sops:create", kCreateKeys },
        { "appendBlocks", cloud::kMutation, "sopVideos:appendBlocks", kAppendKeys },
        { "replaceBlock", cloud::kMutation, "sopVideos:replaceBlock", kReplaceKeys },
        { "videoChoices", cloud::kQuery, "sopVideos:videoChoices", kQueryKeys },
        { "get", cloud::kQuery, "sops:get", kSopKeys },
        { "publish", cloud::kMutation, "sops:publish", kPublishKeys },
        { "setAccess", cloud::kMutation, "sops:setAccess", kAccessKeys },
        { "regenerateLink", cloud::kMutation, "sops:regenerateLink", kSopKeys },
        { "setPassword", cloud::kAction, "sopPasswords:setPassword", kPasswordKeys },
    } };
    return calls;
}

}

EditorSopRequest editor_sop_request(std::string_view call, const std::optional<Json>& args)
{
    const CallSpec* spec = nullptr;
    for (const auto& candidate : editor_calls()) {
        if (candidate.name == call)
            spec = &candidate;
    }
    if (!spec) {
        // The list of names is built from the table, so a new call shows up in the message by
        // itself.
        std::string names;
        for (const auto& candidate : editor_calls())
            names += (names.empty() ? "`" : ", `") + std::string(candidate.name) + "`";
        throw UnknownCallName("unknown variant `" + std::string(call) + "`, expected one of " + names);
    }
    // Arguments that were not given are passed on as null.
    auto sent = cloud::require_call_args_object(args.value_or(Json(nullptr)), spec->keys);
    if (spec->name == "setPassword") {
        if (sent.contains("password") && !sent["password"].is_string())
            throw AppError("Expected text or null for password");
        // A password left out goes to the cloud as an explicit null.
        if (!sent.contains("password"))
            sent["password"] = nullptr;
    }
    return EditorSopRequest { spec->kind, spec->path, std::move(sent) };
}

Json editor_sop_call(account::Cloud& cloud, std::string_view call, const std::optional<Json>& args)
{
    // The name and arguments are checked first, so a bad call throws before anything is sent.
    auto request = editor_sop_request(call, args);
    return cloud::cloud_call(cloud, request.kind, request.path, request.args);
}

std::optional<uint32_t> frame_dimension_header(const library::RequestHeaders& headers, std::string_view name)
{
    auto value = library::optional_header(headers, name);
    if (!value)
        return std::nullopt;
    std::string_view digits = *value;
    // One leading plus is allowed: +640 reads as 640, while ++640 stops at the second plus.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Ten digits stay below 10 to the power 10, so the sum below can't overflow its 64 bits.
    // Leading zeros count toward the ten.
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + uint64_t(c - '0');
    }
    // Out of range means no dimension, not an error: the frame is still uploaded, just without its
    // size.
    if (number == 0 || number > 16384)
        return std::nullopt;
    return static_cast<uint32_t>(number);
}

Json editor_sop_frame(account::Cloud& cloud, const library::RequestBody& body, const library::RequestHeaders& headers)
{
    auto bytes = library::body_bytes(body, "Expected the image bytes");
    auto sop_id = library::optional_header(headers, "x-sop-id");
    auto id_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ';'; };
    // Checked before the sign-in and the temporary file, so a bad request leaves nothing behind.
    if (!sop_id || sop_id->empty() || sop_id->size() > 64 || !std::all_of(sop_id->begin(), sop_id->end(), id_char))
        throw AppError("Missing the guide id");
    auto width = frame_dimension_header(headers, "x-width");
    auto height = frame_dimension_header(headers, "x-height");
    std::string role = "image";
    if (auto given = library::optional_header(headers, "x-role")) {
        if (*given != "image" && *given != "source")
            throw AppError("Unknown image role");
        role = *given;
    }
    if (bytes.empty() || bytes.size() > kMaxImageBytes)
        throw AppError("The frame is too large to upload");
    // Judged by the bytes themselves. The result gives both the temporary file's extension and the
    // content type of the upload.
    auto type = image_type_from_signature(bytes);
    if (!type)
        throw AppError("Frames must be PNG, JPEG or WebP images");
    // The random part keeps two frames uploaded at the same time from sharing a file.
    auto temporary = fs::temp_directory_path() / ("tovrenic-sop-frame-" + new_uid() + "." + std::string(type->extension));
    // Comes before the file is written, so that a failed sign-in leaves no frame in the temporary
    // folder.
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;

    // Runs on the pool for blocking work. The lambda may capture by reference because get() waits
    // for it to end, and get() also rethrows what it threw.
    core::blocking_pool()
        .submit([&] {
            // O_NOFOLLOW makes the open fail when the name is a symbolic link, and mode 0600 lets
            // only this user read the frame.
            int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                throw AppError(std::error_code(errno, std::generic_category()).message());
            // A frame that could not be written whole is not left behind in the temporary folder.
            auto fail = [&](int error) {
                std::error_code ignored;
                fs::remove(temporary, ignored);
                throw AppError(std::error_code(error, std::generic_category()).message());
            };
            size_t done = 0;
            while (done < bytes.size()) {
                // write may take fewer bytes than it was given, so the loop goes on from what is
                // done: 4096 of 10000 leaves 5904 for the next round. An interrupted call is
                // repeated.
                auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (wrote < 0) {
                    if (errno == EINTR)
                        continue;
                    // Kept aside because close can overwrite errno.
                    int saved = errno;
                    ::close(fd);
                    fail(saved);
                }
                done += size_t(wrote);
            }
            // Some write errors are reported only here, and they count as a failed frame too.
            if (::close(fd) != 0)
                fail(errno);
        })
        .get();

    std::string storage_id;
    try {
        storage_id = cloud::upload_to_storage(cloud,
            cloud::UploadRequest { "sop-frame", temporary, "frame." + std::string(type->extension),
                std::string(type->content_type), "sop", tenant, std::nullopt });
    } catch (...) {
        // The frame is removed after a failed upload as well, and the original error goes on to
        // the caller.
        core::blocking_pool().submit([&] { std::error_code ignored; fs::remove(temporary, ignored); }).get();
        throw;
    }
    core::blocking_pool().submit([&] { std::error_code ignored; fs::remove(temporary, ignored); }).get();

    Json args { { "sopId", *sop_id }, { "storageId", storage_id }, { "role", role } };
    // Sent as a pair: with only one of the two known, neither goes out.
    if (width && height) {
        args["width"] = *width;
        args["height"] = *height;
    }
    return cloud::cloud_call(cloud, cloud::kAction, "sops:registerAsset", args, tenant);
}

// Collects the hosts of the guide's own image addresses. A guide of the wrong shape gives an empty
// set, with which is_guide_image_url refuses every address.
std::set<std::string> guide_image_hosts(const Json& guide)
{
    std::set<std::string> hosts;
    if (!guide.is_object() || !guide.contains("assetUrls") || !guide["assetUrls"].is_object())
        return hosts;
    for (const auto& [id, value] : guide["assetUrls"].items()) {
        if (!value.is_string())
            continue;
        auto url = core::parse_url(value.get<std::string>());
        if (url && url->host && !url->host->empty())
            hosts.insert(*url->host);
    }
    return hosts;
}

bool is_guide_image_url(std::string_view text, const std::set<std::string>& hosts)
{
    auto url = core::parse_url(text);
    // The host must equal one from the guide exactly, so a subdomain of it doesn't pass.
    if (!url || url->scheme != "https" || !url->host || !hosts.contains(*url->host) || !url->query)
        return false;
    for (const auto& [name, value] : core::form_urldecode(*url->query)) {
        std::string lower;
        for (char c : name)
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        // Compared in lower case, so the X-Amz-Signature of a signed S3 address matches however it
        // is written.
        if (lower == "x-amz-signature")
            return true;
    }
    return false;
}

std::string fetch_guide_image(account::Cloud& cloud, const std::string& url)
{
    auto bytes = cloud::fetch_cloud_image(cloud, url);
    return std::string(bytes.begin(), bytes.end());
}

std::string cloud_sop_image(account::Cloud& cloud, std::string_view sop_id, std::string_view url)
{
    if (!core::is_cloud_id(sop_id))
        throw AppError("Not a Tovrenic guide");
    // The guide is asked for on each call, so the address is checked against the images it has
    // now, and a deleted guide is noticed.
    auto guide = cloud::cloud_call(cloud, cloud::kQuery, "sops:get", Json { { "sopId", sop_id } });
    if (guide.is_null())
        throw AppError("This guide was deleted.");
    // Checked before the fetch, so nothing is requested from a host the guide doesn't use.
    if (!is_guide_image_url(url, guide_image_hosts(guide)))
        throw AppError("That image is not part of this guide");
    return fetch_guide_image(cloud, std::string(url));
}

}
