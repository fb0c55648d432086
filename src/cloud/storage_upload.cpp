/*
 * Sends a file to cloud storage in parts through a fixed sequence of backend calls. "begin"
 * answers a session id and a part plan; each part is then signed, PUT to the signed address and
 * recorded with its ETag; "complete" ends the session and gives the returned text. Session carries
 * the tenant, the id and the file size through these steps. Parts go one after another from a
 * single descriptor, and a failure among them aborts the session before the exception goes on to
 * the caller.
 */
#include "cloud/storage_upload.h"

#include "account/token_broker.h"
#include "cloud/upload_progress.h"
#include "core/command_deadline.h"
#include "core/file_descriptor.h"
#include "core/http_status.h"
#include "core/thread_pool.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace tovrenic::cloud {

namespace {

// A storage reply's body is never needed; a long one is not kept.
constexpr uint64_t kStorageReplyLimit = 64 * 1024;

[[noreturn]] void fail_file(int code)
{
    throw core::AppError::file(core::os_error_text(code));
}

// The wait before a retry needs no thread of the pool: another command runs on it meanwhile.
void wait_for(const UploadPacing& pacing, std::chrono::milliseconds delay)
{
    core::ThreadPool::WaitOutside waiting;
    delay = core::CommandDeadline::bound(delay);
    core::CommandDeadline::Waiting spent;
    // A wait function in the pacing replaces the real sleep and receives the delay after it was
    // bounded.
    if (pacing.wait)
        pacing.wait(delay);
    else
        std::this_thread::sleep_for(delay);
}

// Accepts tabs and printable ASCII, 0x20 to 0x7E. Line breaks, other control bytes and anything
// beyond ASCII are refused; empty text passes.
bool is_visible_header_text(std::string_view value)
{
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

// Holds references, so the cloud, the request and the pacing must outlive it. The tenant is a copy
// used for every backend call of the upload.
struct Session {
    account::Cloud& cloud;
    const UploadRequest& request;
    const UploadPacing& pacing;
    account::TenantKey tenant;
    std::string id;
    // The size when the upload began. The plan, the last part's length and the progress are
    // measured against it, even if the file changes later.
    uint64_t file_size { 0 };

    template<typename Reply = core::Json> Reply call(std::string_view kind, std::string_view path, core::Json args)
    {
        return cloud_call<Reply>(cloud, kind, path, args, tenant, pacing.call_limits);
    }
};

struct Slice {
    uint64_t number { 0 };
    uint64_t offset { 0 };
    uint64_t length { 0 };
};

// Where part `number` lies: the last part holds what is left of the file. A part that starts
// beyond the end, or that the file (as it is now) no longer holds, fails with "early eof".
Slice locate_part(int fd, uint64_t number, uint64_t part_size, uint64_t file_size)
{
    Slice slice { number, 0, 0 };
    bool beyond = __builtin_mul_overflow(number - 1, part_size, &slice.offset);
    // Part numbers start at 1. With 12 bytes in parts of 5, part 3 starts at 10 and takes min(5,
    // 2) = 2 bytes. plan_covers has already ensured that the offsets lie below file_size, so the
    // subtraction does not wrap.
    slice.length = beyond ? part_size : std::min(part_size, file_size - slice.offset);
    struct stat now { };
    if (::fstat(fd, &now) != 0)
        fail_file(errno);
    auto size_now = static_cast<uint64_t>(now.st_size);
    // The offset is compared first, so that size_now - offset cannot wrap. A file that shrank
    // since the start is caught here, before the part is signed.
    if (beyond || slice.offset > size_now || slice.length > size_now - slice.offset)
        throw core::AppError::file("early eof");
    return slice;
}

// Signs and PUTs one part, up to three times, and answers the storage's ETag for it.
std::string send_part(Session& session, int fd, const Slice& slice)
{
    std::optional<core::AppError> last_failure;
    // Only a failed transfer or a refusing status is tried again. An error while signing, or a
    // reply without a usable ETag, leaves the loop at once.
    for (int attempt = 0; attempt < kPartAttempts; ++attempt) {
        // The wait grows: none before the first attempt, one step before the second, two before
        // the third.
        if (attempt > 0)
            wait_for(session.pacing, kPartRetryStep * attempt);
        auto place = session.call<Signed>(
            kAction, "multipartUploads:signPart", { { "sessionId", session.id }, { "partNumber", slice.number } });
        core::HttpRequest put;
        put.method = "PUT";
        put.url = place.url;
        put.file_body = core::HttpFileBody { fd, slice.offset, slice.length };
        put.stall_timeout = session.pacing.part_stall_limit;
        put.follow_redirects = false;
        put.max_body_bytes = kStorageReplyLimit;
        core::HttpResponse response;
        try {
            response = account::send_request(session.cloud, std::move(put));
        } catch (const core::HttpBodyFileError&) {
            // This handler stands before the general one so that trouble with the local file ends
            // the upload, while other transfer errors are retried.
            throw;
        } catch (const core::AppError& error) {
            last_failure = error;
            continue;
        }
        if (!response.ok()) {
            last_failure = core::AppError("Storage refused part " + std::to_string(slice.number) + " ("
                + core::http_status_text(response.status) + ")");
            continue;
        }
        auto etag = response.header("etag");
        if (!etag || !is_visible_header_text(*etag))
            throw core::AppError("Storage did not return an upload ETag");
        return *etag;
    }
    // Every pass that reaches the end of the loop has set last_failure, so it holds a value here
    // as long as kPartAttempts is at least 1.
    throw *last_failure;
}

// Every part but the last is full and the last holds at least a byte: the parts are the file,
// no more and no less.
bool plan_covers(const BeginResult& plan, uint64_t file_size)
{
    // Zero parts must be refused first, because part_count - 1 below would wrap.
    if (plan.part_count == 0 || plan.part_size_bytes == 0)
        return false;
    uint64_t before_last = 0;
    if (__builtin_mul_overflow(plan.part_count - 1, plan.part_size_bytes, &before_last))
        return false;
    // For 12 bytes in 3 parts of 5, before_last is 10: 10 < 12 and the remaining 2 fit, so the
    // plan holds. Two parts would leave 7 for the last one, and four would put 15 before it; both
    // fail. The first test also keeps the subtraction from wrapping.
    return before_last < file_size && file_size - before_last <= plan.part_size_bytes;
}

void send_parts(Session& session, const BeginResult& plan)
{
    if (plan.part_count > kMaxPartCount)
        throw core::AppError("Tovrenic asked for " + std::to_string(plan.part_count) + " upload parts; at most "
            + std::to_string(kMaxPartCount) + " are sent.");
    if (!plan_covers(plan, session.file_size))
        throw core::AppError("Tovrenic's upload plan (" + std::to_string(plan.part_count) + " parts of "
            + std::to_string(plan.part_size_bytes) + " bytes) does not cover this file of "
            + std::to_string(session.file_size) + " bytes.");
    // One descriptor serves all parts, so a file put in its place under the same path midway is
    // not mixed in.
    core::FileDescriptor file(::open(session.request.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        fail_file(errno);
    uint64_t sent = 0;
    for (uint64_t number = 1; number <= plan.part_count; ++number) {
        auto slice = locate_part(file.get(), number, plan.part_size_bytes, session.file_size);
        auto etag = send_part(session, file.get(), slice);
        // The ETag comes from the storage's answer, so a part is recorded only once it has
        // arrived; progress counts it after that.
        session.call(kMutation, "multipartUploadData:recordPart",
            { { "sessionId", session.id }, { "partNumber", number }, { "etag", etag }, { "sizeBytes", slice.length } });
        sent += slice.length;
        emit_upload_progress(
            session.cloud, { session.request.progress_key, session.request.stage, sent, session.file_size });
    }
}

void abort_quietly(Session& session)
{
    // Runs while another exception is being handled, so its own failure must not take that one's
    // place.
    try {
        session.call(kAction, "multipartUploads:abort", { { "sessionId", session.id } });
    } catch (const std::exception&) {
        // The part's failure is what the user hears about.
    }
}

}

std::string multipart_upload(account::Cloud& cloud, const UploadRequest& request, const UploadPacing& pacing)
{
    struct stat info { };
    if (::stat(request.path.c_str(), &info) != 0)
        fail_file(errno);
    if (S_ISDIR(info.st_mode))
        fail_file(EISDIR);
    auto size = static_cast<uint64_t>(info.st_size);
    // No plan can cover zero bytes, since the last part needs at least one; refusing here also
    // avoids opening a session.
    if (size == 0)
        throw core::AppError("The file to upload is empty");
    auto tenant = request.tenant ? *request.tenant : account::require_signed_in(account::kCloudCallWait, cloud).second;
    Session session { cloud, request, pacing, tenant, {}, size };

    core::Json begin
        = { { "fileName", request.file_name }, { "contentType", request.content_type }, { "sizeBytes", size } };
    if (request.video_id)
        begin["videoId"] = *request.video_id;
    // Stays outside the try: if this call fails, there is no session id to abort.
    auto plan = session.call<BeginResult>(kAction, "multipartUploads:begin", std::move(begin));
    session.id = plan.session_id;
    try {
        send_parts(session, plan);
    } catch (...) {
        abort_quietly(session);
        throw;
    }
    return session.call<std::string>(kAction, "multipartUploads:complete", { { "sessionId", session.id } });
}

std::string upload_to_storage(account::Cloud& cloud, UploadRequest request, const UploadPacing& pacing)
{
    // The request was taken by value, so only this copy loses its video id, and "begin" is sent
    // without one.
    request.video_id.reset();
    return multipart_upload(cloud, request, pacing);
}

}
