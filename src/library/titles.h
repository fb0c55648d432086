#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::library {

inline constexpr size_t kMaxTitleLength = 200;
inline constexpr size_t kMaxDescriptionLength = 5000;

// White space trimmed from both ends, then the first 200 characters; white space the cut leaves
// at the end stays. Throws "Enter a title" when nothing is left.
std::string normalize_title(std::string_view text);

// White space trimmed from both ends, the first 5000 characters, then white space the cut left at
// the end trimmed too. Nothing when the result is empty.
std::optional<std::string> normalize_description(std::string_view text);

// Like a project title, but nothing when the result is empty.
std::optional<std::string> clean_version_title(std::string_view text);

}
