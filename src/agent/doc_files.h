#pragma once

// The files a documentation export needs: its images, fetched from the cloud's file storage over
// HTTPS from public hosts only, and the finished export, kept in the library's "doc-exports" folder.

#include "core/address_rule.h"
#include "core/http_client.h"
#include "library/library.h"
#include "library/raw_request.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace tovrenic::agent {

inline constexpr uint64_t kMaxDocImageBytes = 41'943'040;
inline constexpr uint64_t kMaxDocExportBytes = 314'572'800;
inline constexpr size_t kMaxDocExportName = 120;
inline constexpr std::string_view kDocExportsFolder = "doc-exports";

inline constexpr std::string_view kNotImageLinkText = "Not an image link from Tovrenic";

using core::public_address;

// True when the link may be fetched: https, no user name or password, a host with a dot that is
// no IP address and ends in none of ".local", ".localhost" and ".internal".
bool image_link_allowed(std::string_view link);

struct ImageFetchOptions {
    // Whether a connection may go to this address; public addresses only unless a test says otherwise.
    std::function<bool(const sockaddr&)> allow_address { public_address };
    // Name answers fixed in advance ("host:port:address"), for tests.
    std::vector<std::string> pinned_addresses;
};

// The image's bytes. Redirects are followed up to the client's limit, and every hop is checked as
// the first link was; the address of each connection is checked when it is made. Throws AppError
// with the user's sentence.
std::string fetch_doc_image(const core::HttpClient& client, std::string_view link, const ImageFetchOptions& options = {});

// Stores an export under `<root>/doc-exports/<name>` and answers its path. Throws AppError.
std::filesystem::path write_doc_export(
    const std::filesystem::path& library_root, const library::RequestBody& body, const library::RequestHeaders& headers);

}
