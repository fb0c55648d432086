/*
 * Downloads images for a documentation export and stores the finished export file. fetch_doc_image
 * follows redirects by hand, so that link_allowed judges each address before a request goes out,
 * and then checks status, type and size before it gives the bytes away. write_doc_export checks
 * the size and the file name before a path is built from them. Both throw AppError with a sentence
 * for the user, while image_link_allowed answers the link question alone, without any network
 * access.
 */
#include "agent/doc_files.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <optional>

namespace tovrenic::agent {

namespace {

namespace fs = std::filesystem;
using core::AppError;

// The suffix brings its own leading dot, so "printer.local" matches ".local" but "mylocal" does
// not. The strict size test asks for at least one character before the suffix.
bool ends_with_label(std::string_view host, std::string_view suffix)
{
    return host.size() > suffix.size() && host.ends_with(suffix);
}

std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool link_allowed(const core::Url& url)
{
    if (url.scheme != "https" || !url.username.empty() || !url.password.empty() || !url.host || url.host->empty())
        return false;
    if (url.host_kind != core::HostKind::Domain)
        return false;
    auto host = ascii_lower(*url.host);
    // A bare name such as "intranet" is refused here, since it could only mean a machine on the
    // local network.
    if (host.find('.') == std::string::npos)
        return false;
    in_addr v4 {};
    in6_addr v6 {};
    // inet_pton does not accept the square brackets that URLs put around IPv6 addresses, so they
    // are taken off for this test.
    auto bare = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1 || inet_pton(AF_INET6, bare.c_str(), &v6) == 1)
        return false;
    for (std::string_view suffix : { ".local", ".localhost", ".internal" }) {
        if (ends_with_label(host, suffix))
            return false;
    }
    return true;
}

bool redirect_status(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool visible_ascii(std::string_view text)
{
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

// Gives nothing when the header is absent, empty or holds anything but digits before an overflow;
// the caller then relies on the size of the body itself.
std::optional<uint64_t> announced_length(const core::HttpResponse& response)
{
    auto value = response.header("content-length");
    if (!value || value->empty())
        return std::nullopt;
    uint64_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Checked before multiplying: up to 1844674407370955160, ten times the length plus 9 still
        // fits in 64 bits. Beyond that the answer is the largest value, which fails the caller's
        // size limit instead of wrapping round to a small number.
        if (length > (UINT64_MAX - 9) / 10)
            return UINT64_MAX;
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    return length;
}

// The permitted characters include no slash, backslash or colon, so the name stays a single
// component inside the export folder. The leading dot test rules out "..", hidden files and a bare
// ".zip"; "Guide v2.DOCX" passes, as the ending is compared in lower case.
bool export_name_allowed(std::string_view name)
{
    if (name.empty() || name.size() > kMaxDocExportName || name.front() == '.')
        return false;
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' '
            || c == '-' || c == '.' || c == '_';
        if (!plain)
            return false;
    }
    auto lowered = ascii_lower(name);
    return lowered.ends_with(".zip") || lowered.ends_with(".docx");
}

// The result is a view into the argument, whose text must outlive it.
std::string_view trim(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

}

bool image_link_allowed(std::string_view link)
{
    auto url = core::parse_url(link);
    return url && link_allowed(*url);
}

std::string fetch_doc_image(const core::HttpClient& client, std::string_view link, const ImageFetchOptions& options)
{
    auto url = core::parse_url(link);
    if (!url || !link_allowed(*url))
        throw AppError(std::string(kNotImageLinkText));

    core::HttpRequest request;
    // The client must not follow redirects itself, or a target would be requested before
    // link_allowed has seen it.
    request.follow_redirects = false;
    request.stall_timeout = core::kDefaultStallLimit;
    request.max_body_bytes = kMaxDocImageBytes;
    request.allow_address = options.allow_address;
    request.pinned_addresses = options.pinned_addresses;

    core::HttpResponse response;
    for (int hop = 0;; ++hop) {
        request.url = url->href();
        try {
            response = client.send(request);
        } catch (const core::HttpAddressRefused&) {
            throw AppError(std::string(kNotImageLinkText));
        }
        if (!redirect_status(response.status))
            break;
        auto location = response.header("location");
        if (!location)
            break;
        // With a limit of 2, hops 0 and 1 are followed and a third redirect throws, so at most
        // three requests go out.
        if (hop >= client.options().max_redirects)
            throw core::too_many_redirects(client.options().max_redirects);
        // A relative Location is resolved against the address that sent it, so url may be replaced
        // only after this.
        auto next = core::parse_url(*location, &*url);
        if (!next || !link_allowed(*next))
            throw AppError(std::string(kNotImageLinkText));
        url = std::move(next);
    }

    if (!response.ok())
        throw AppError("The image could not be downloaded");
    auto type = response.header("content-type");
    if (!type || !visible_ascii(*type) || !type->starts_with("image/"))
        throw AppError("That link is not an image");
    auto length = announced_length(response);
    // An empty body gets the same sentence as one over 40 MiB. The announced length is tested too,
    // so a response that declares too much is refused even if fewer bytes arrived.
    if (response.truncated || response.body.empty() || response.body.size() > kMaxDocImageBytes
        || (length && *length > kMaxDocImageBytes))
        throw AppError("The image is too large");
    return std::move(response.body);
}

fs::path write_doc_export(const fs::path& library_root, const library::RequestBody& body,
    const library::RequestHeaders& headers)
{
    auto bytes = library::body_bytes(body, "Expected the file bytes");
    auto header = library::optional_header(headers, "file-name");
    if (!header)
        throw AppError("Missing the file name");
    if (bytes.empty() || bytes.size() > kMaxDocExportBytes)
        throw AppError("This export is too large");
    // Trimmed before the check, so " guide.zip " is stored as "guide.zip". The view refers into
    // header, which stays alive to the end of the function.
    auto name = trim(*header);
    if (!export_name_allowed(name))
        throw AppError("Not an export file name");
    auto target = library_root / kDocExportsFolder / std::string(name);
    core::AtomicWriteOptions write_options;
    write_options.create_folders = true;
    core::write_file_atomic(target, bytes, write_options);
    return target;
}

}
