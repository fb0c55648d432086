/*
 * Moves screenshots both ways between the local folder and the cloud library. An upload sends the
 * picture to storage, creates a cloud screenshot from the returned storage id, and writes two
 * notes beside the file: a pending share before the create call and a share record after it. A
 * later attempt compares the pending note with the current file, tenant and backend, and shares
 * the screenshot already made if the cloud lists it. Saving goes the other way: the bytes become a
 * new file first, then its link and cloud id are attached.
 */
#include "cloud/screenshot_sharing.h"

#include "account/site_url.h"
#include "account/token_broker.h"
#include "cloud/backend_call.h"
#include "cloud/reply_records.h"
#include "cloud/storage_upload.h"
#include "core/app_error.h"
#include "core/opened_path.h"
#include "core/text.h"
#include "screenshots/screenshot_editor.h"
#include "screenshots/screenshot_files.h"
#include "screenshots/screenshot_folder.h"

#include <cerrno>
#include <sys/stat.h>
#include <cstdio>

namespace tovrenic::cloud {

namespace fs = std::filesystem;
using core::AppError;
using core::Json;

std::optional<std::string> normalize_share_url(const std::optional<std::string>& link, std::string_view web_url)
{
    if (!link)
        return std::nullopt;
    auto site = account::without_trailing_slashes(web_url);
    auto prefix = site + "/s/";
    // The comparison is exact, so a link that differs from the site even in letter case gives
    // nothing.
    if (!link->starts_with(prefix))
        return std::nullopt;
    auto token = std::string_view(*link).substr(prefix.size());
    if (token.size() < 24 || token.size() > 64)
        return std::nullopt;
    // The whole remainder must be digits, so a token followed by a slash, a query or a fragment is
    // refused, not cut down.
    for (char c : token) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return std::nullopt;
    }
    return prefix + std::string(token);
}

namespace {

// The text under which a pending share remembers its tenant. The organization's id is part of it,
// so an upload made for one organization does not match when the same picture is shared from
// another.
std::string tenant_text(const account::TenantKey& tenant)
{
    switch (tenant.kind) {
    case account::TenantKey::Kind::Organization:
        return "org:" + tenant.org_id;
    case account::TenantKey::Kind::Personal:
        return "personal";
    case account::TenantKey::Kind::Untenanted:
        break;
    }
    return "none";
}

// The share token of the account's cloud screenshot made from that stored picture, if the cloud
// keeps one; nothing when the list cannot be read (the upload then starts afresh).
std::optional<std::string> kept_share_token(
    account::Cloud& cloud, const account::TenantKey& tenant, const std::string& storage_id)
{
    Json listed;
    try {
        listed = cloud_call(cloud, kQuery, "screenshots:list", Json::object(), tenant);
    } catch (const AppError& error) {
        std::fprintf(stderr, "tovrenic: the cloud screenshots were not listed: %s\n", error.what());
        return std::nullopt;
    }
    if (!listed.is_array())
        return std::nullopt;
    // The first item with this storage id and a non-empty token wins. An item with the id but no
    // usable token is passed over and the search goes on.
    for (const auto& item : listed) {
        if (!item.is_object())
            continue;
        auto stored = item.find("storageId");
        auto token = item.find("shareToken");
        if (stored != item.end() && stored->is_string() && *stored == storage_id && token != item.end()
            && token->is_string() && !token->get<std::string>().empty())
            return token->get<std::string>();
    }
    return std::nullopt;
}

}

Json upload_screenshot(account::Cloud& cloud, const fs::path& folder, std::string_view path,
    std::optional<uint32_t> width, std::optional<uint32_t> height, const ClipboardWriter& copy_text)
{
    // The notes are later read and written through this open parent directory and the bare name,
    // so they stay with the same directory even if the path to it changes during the upload.
    auto opened = screenshots::open_screenshot(folder, fs::path(std::string(path)));
    // The upload reads the file held open here, so a folder on the way swapped for a link after the
    // check cannot send another file.
    core::FileDescriptor file = core::open_regular_file_at(opened.parent.get(), opened.name);
    if (file.get() < 0)
        throw AppError("That screenshot no longer exists");
    // The uploader takes a path, and this one leads to the file behind the descriptor whatever its
    // name points to by now. It works only while the descriptor is open, so `file` must outlive
    // the upload.
    auto held = fs::path("/proc/self/fd") / std::to_string(file.get());
    auto file_name = opened.path.has_filename() ? screenshots::path_text(opened.path.filename())
                                                : std::string("Screenshot.png");
    auto title = screenshots::without_png_endings(file_name);
    // Settled once and passed to the listing, the upload and the creation, so that all of them act
    // for the same tenant.
    auto tenant = account::require_signed_in(account::kCloudCallWait, cloud).second;
    auto settings = account::snapshot_cloud_settings(cloud);
    screenshots::PendingShare sent { settings.convexUrl, tenant_text(tenant), {}, 0, 0 };
    struct stat status {};
    // Size and modification time stand in for the picture's content: an edit after the upload
    // normally changes them, and the old note no longer matches. The time is in nanoseconds, so
    // 1.5 seconds becomes 1500000000. If fstat fails, both stay 0.
    if (::fstat(file.get(), &status) == 0) {
        sent.size = uint64_t(status.st_size);
        sent.modified_ns = int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    }
    // An earlier upload of this very picture that the cloud may have kept without its answer
    // arriving: the screenshot it made is shared instead of a second one.
    std::optional<std::string> share_token;
    if (auto pending = screenshots::read_pending_share_at(opened.parent.get(), opened.name)) {
        auto earlier = *pending;
        // `sent` has no storage id yet, so the id is cleared in the copy; left in, it would make
        // the two differ. `pending` keeps it for the lookup.
        earlier.storage_id.clear();
        if (earlier == sent)
            share_token = kept_share_token(cloud, tenant, pending->storage_id);
    }
    if (!share_token) {
        auto storage_id = upload_to_storage(
            cloud, UploadRequest { "screenshot", held, file_name, "image/png", "screenshot", tenant, std::nullopt });
        // Remembered before the cloud is asked, so that a retry after a kill finds what it made.
        sent.storage_id = storage_id;
        try {
            screenshots::write_pending_share_at(opened.parent.get(), opened.name, sent);
        } catch (const std::exception& error) {
            // The share goes on; only a retry after a kill would not know of it.
            std::fprintf(stderr, "tovrenic: the upload was not noted beside %s: %s\n", opened.name.c_str(), error.what());
        }
        Json args { { "title", title }, { "storageId", storage_id }, { "shared", true } };
        // The dimensions go along only as a pair; one without the other is dropped.
        if (width && height) {
            args["width"] = *width;
            args["height"] = *height;
        }
        share_token = cloud_call<Created>(cloud, kAction, "screenshots:create", args, tenant).share_token;
    }
    auto share_url = settings.webUrl + "/s/" + *share_token;
    // The cloud screenshot exists by now, so a clipboard failure is only logged and the link is
    // still recorded and answered.
    try {
        if (copy_text)
            copy_text(share_url);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: the share link was not copied: %s\n", error.what());
    }
    screenshots::write_share_record_at(opened.parent.get(), opened.name, share_url);
    return Json { { "shareUrl", share_url } };
}

Json save_cloud_screenshot(account::Cloud& cloud, const fs::path& folder, const library::RequestHeaders& headers,
    const library::RequestBody& body, const library::EventEmitter& emit)
{
    auto title = library::read_header_text(headers, "x-title");
    auto bytes = library::body_bytes(body, "Expected image bytes");
    if (bytes.empty())
        throw AppError("The image is empty");
    // Checked before the folder or a file is created, so refused bytes leave nothing on disk.
    screenshots::check_png_bytes(bytes);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw AppError::file(core::os_error_text(error));
    auto target = screenshots::save_new_screenshot(folder, title, [&](const fs::path& temporary) {
        // The "x" makes fopen fail if the name already exists, so the write cannot replace another
        // file.
        std::FILE* out = std::fopen(temporary.c_str(), "wbx");
        if (!out)
            throw AppError::file(core::os_error_text(errno));
        bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        // Saved at once, because fclose may overwrite errno. Closing flushes the buffer, so a full
        // disk may show only there; the message takes the errno of fclose when every byte was
        // accepted before it, and this one otherwise.
        int code = errno;
        bool closed = std::fclose(out) == 0;
        if (!written || !closed)
            throw AppError::file(core::os_error_text(written ? errno : code));
    });
    std::optional<std::string> link;
    if (headers.contains("x-share-url")) {
        // An unreadable header costs only the link; the picture is already saved.
        try {
            link = library::read_header_text(headers, "x-share-url");
        } catch (const AppError&) {
        }
    }
    // The link is checked against the site configured now. One that belongs elsewhere is dropped
    // and no share record is written.
    if (auto kept = normalize_share_url(link, account::snapshot_cloud_settings(cloud).webUrl))
        screenshots::write_share_record(target.path, *kept);
    // The copy is known as the cloud screenshot's from now on, whether or not it has a link.
    if (headers.contains("x-cloud-id")) {
        // Text that is_cloud_id refuses is not written, and an AppError here leaves the saved
        // picture without the origin note instead of failing the command.
        try {
            auto cloud_id = library::read_header_text(headers, "x-cloud-id");
            if (core::is_cloud_id(cloud_id))
                screenshots::write_cloud_origin(target.path, cloud_id);
        } catch (const AppError&) {
        }
    }
    // Read after the link and the origin are written, so that the entry is built from the finished
    // state.
    auto entry = screenshots::read_screenshot_info(target.path);
    if (!entry)
        throw AppError("The screenshot could not be read after saving");
    if (emit)
        emit(std::string(screenshots::kScreenshotsChangedEvent), Json::object());
    return screenshots::to_json(*entry);
}

std::vector<ListedScreenshot> read_listed_screenshots(const Json& reply)
{
    if (!reply.is_array())
        throw AppError::data("expected a list of screenshots");
    std::vector<ListedScreenshot> list;
    size_t index = 0;
    for (const auto& item : reply) {
        // Positions in the messages count from zero. The index moves on here, so the `continue`
        // for pairs cannot skip it.
        auto where = "screenshot " + std::to_string(index++);
        // An item may also be a pair: ["a", "b"] gives id "a" and url "b". An array of any other
        // form is not an object and fails just below.
        if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string()) {
            list.push_back({ item[0].get<std::string>(), item[1].get<std::string>() });
            continue;
        }
        if (!item.is_object())
            throw AppError::data(where + ": expected an object with `_id` and `url`");
        auto id = item.find("_id");
        auto url = item.find("url");
        if (id == item.end() || !id->is_string())
            throw AppError::data(where + ": missing text field `_id`");
        if (url == item.end() || !url->is_string())
            throw AppError::data(where + ": missing text field `url`");
        list.push_back({ id->get<std::string>(), url->get<std::string>() });
    }
    return list;
}

}
