/*
 * Tidies titles and descriptions by trimming before cutting, so leading white space uses up none
 * of the allowed length.
 */
#include "library/titles.h"

#include "core/app_error.h"
#include "core/text.h"

namespace tovrenic::library {

std::string normalize_title(std::string_view text)
{
    auto title = core::cut_to_characters(core::trim_white_space(text), kMaxTitleLength);
    if (title.empty())
        throw core::AppError("Enter a title");
    return title;
}

std::optional<std::string> normalize_description(std::string_view text)
{
    auto cut = core::cut_to_characters(core::trim_white_space(text), kMaxDescriptionLength);
    // The cut can fall right after a space: if character 5000 is a space that follows a letter,
    // the result has 4999 characters.
    auto description = core::trim_trailing_white_space(cut);
    if (description.empty())
        return std::nullopt;
    return std::string(description);
}

std::optional<std::string> clean_version_title(std::string_view text)
{
    auto title = core::cut_to_characters(core::trim_white_space(text), kMaxTitleLength);
    if (title.empty())
        return std::nullopt;
    return title;
}

}
