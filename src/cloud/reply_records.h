#pragma once

#include "core/strict_json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrenic::cloud {

// The replies of the backend functions read member by member. Members a record does not name are
// ignored; a required member that is missing or null, a member of the wrong type or a member given
// twice is refused.

// "videoActions:create"
struct CreateResult {
    std::string video_id;
};

// "videoShares:setVisibility"; a null or missing token is none.
struct VisibilityResult {
    std::optional<std::string> share_token;
};

// "multipartUploads:signPart": the pre-signed address of one part.
struct Signed {
    std::string url;
};

// "screenshots:create"
struct Created {
    std::string share_token;
};

// "multipartUploads:begin"
struct BeginResult {
    std::string session_id;
    uint64_t part_size_bytes { 0 };
    uint64_t part_count { 0 };
};

// "desktopSync:status"
struct Status {
    double edit_revision { 0 };
    bool can_update { false };
};

// Each throws core::JsonReadError with the reader's text.
void read_reply(const core::JsonNode& value, CreateResult& out);
void read_reply(const core::JsonNode& value, VisibilityResult& out);
void read_reply(const core::JsonNode& value, Signed& out);
void read_reply(const core::JsonNode& value, Created& out);
void read_reply(const core::JsonNode& value, BeginResult& out);
void read_reply(const core::JsonNode& value, Status& out);
// A reply that must be a JSON string ("multipartUploads:complete").
void read_reply(const core::JsonNode& value, std::string& out);

// A whole number as the backend may write it: zero or positive, finite, without a fraction and not
// above 2^64 (which gives the largest value), so 5242880.0 reads as 5242880. Anything else is
// refused with "expected a whole number, got <the number>".
uint64_t read_whole_number(const core::JsonNode& node);

}
