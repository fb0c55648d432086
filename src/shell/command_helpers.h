#pragma once

#include "framework/invoke.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tovrenic::shell {

// Unix milliseconds, rounded down; 0 for any time before 1970.
uint64_t now_ms();
uint64_t unix_ms(std::chrono::system_clock::time_point time);

// Throws "Only the Tovrenic window can do that" unless the label is exactly "main".
void require_main_window(std::string_view window_label);


// A path in `folder` for a new file called `name` that no other file has: the name itself, else
// "<stem> 2.<ext>" up to "<stem> 9999.<ext>". The file is created empty before the path is
// answered, so two saves at the same moment never get the same path; the caller writes it.
// Throws AppError::file when every candidate is taken. When the folder cannot be written the
// plain path is answered and the caller's write reports the problem.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, const std::string& name);

// A header value holds only tabs and visible ASCII (0x20 to 0x7E); any other byte makes it unreadable.
bool is_readable_header_value(std::string_view value);

// The header's percent-encoded text, decoded as a form value ("+" is a space, "%XX" a byte,
// the value ends at "&", broken escapes stay, invalid UTF-8 becomes U+FFFD).
// Throws "Missing <name>" when the header is absent or unreadable.
std::string read_header_text(const framework::Headers& headers, const std::string& name);

// The raw body of an image call: "Expected image bytes" for JSON, "The image is empty" for none.
std::span<const uint8_t> image_bytes_from_body(const framework::Payload& payload);

}
