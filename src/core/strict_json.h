#pragma once

#include "core/byte_budget.h"
#include "core/json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::core {

// A JSON value as it stood in the text: numbers keep the form they were written in, object members
// keep their order and their repetitions, and every value knows where it ended, so that a record
// reader can refuse what a plain JSON parser would accept and say where.
struct JsonNode {
    enum class Kind { Null, Boolean, String, Unsigned, Signed, Float, Array, Object };
    struct Member;

    Kind kind { Kind::Null };
    bool boolean { false };
    uint64_t unsigned_value { 0 };
    int64_t signed_value { 0 };
    double float_value { 0 };
    // The string's value, or the number's text as written for a float.
    std::string text;
    std::vector<JsonNode> items;
    std::vector<Member> members;
    // Bytes of input consumed when the value was complete.
    size_t end { 0 };
};

struct JsonNode::Member {
    std::string key;
    size_t key_end { 0 };
    JsonNode value;
};

// The description of a fault and the number of input bytes read when it was found.
class JsonReadError : public std::runtime_error {
public:
    // Past which of the reader's limits the text went, if any.
    enum class Limit { None, Depth, Size };

    JsonReadError(const std::string& description, size_t offset, Limit limit = Limit::None)
        : std::runtime_error(description)
        , m_offset(offset)
        , m_limit(limit)
    {
    }
    size_t offset() const { return m_offset; }
    Limit limit() const { return m_limit; }

private:
    size_t m_offset;
    Limit m_limit;
};

// Objects and arrays nest at most this deep, the outermost value included.
inline constexpr size_t kMaxJsonDepth = 127;
// A longer text is refused before it is read: no file or reply the program reads comes near it.
inline constexpr size_t kMaxJsonBytes = 64ull * 1024 * 1024;

// What happens to a key given twice in one object.
enum class DuplicateKeys {
    // The node keeps every member as written; record readers refuse repetitions of the keys they know
    // (see read_known_members) and pass over the others.
    Keep,
    // The text is refused where the second one stands.
    Refuse,
};

struct JsonReadOptions {
    // Objects and arrays nest at most this deep, the outermost value included.
    size_t max_depth { kMaxJsonDepth };
    DuplicateKeys duplicates { DuplicateKeys::Keep };
    // A UTF-8 byte order mark before the value is refused unless this is set, in which case it is
    // passed over.
    bool allow_byte_order_mark { false };
    // A longer text is refused before a byte of it is read.
    size_t max_bytes { kMaxJsonBytes };
    // What the read builds is taken from this budget as it grows and given back when the read
    // returns; past what the budget grants, the text is refused as past the size limit. Null: none.
    ByteBudget* budget { nullptr };
};

// How replies and bodies from outside the process are read: the limits above, a leading byte order
// mark passed over, a key given twice keeping its later value.
inline constexpr JsonReadOptions kOutsideJsonReading { .allow_byte_order_mark = true };
// Replies from the network: as above, at most `max_bytes` long, what is built taken from the reply budget.
constexpr JsonReadOptions reply_reading(size_t max_bytes)
{
    return JsonReadOptions { .allow_byte_order_mark = true, .max_bytes = max_bytes, .budget = &reply_budget };
}

// Reads one JSON value followed only by whitespace. Throws JsonReadError: "recursion limit
// exceeded" past the depth limit, "the JSON text is longer than N bytes" past the size limit.
JsonNode read_json_node(std::string_view text, const JsonReadOptions& options = {});

// The held form of one JSON value followed only by whitespace, read with the same grammar and
// limits as read_json_node: members in the order written, a key given twice keeping its later value
// in the place of the first (DuplicateKeys::Refuse refuses it instead). Throws JsonReadError.
Json read_json_value(std::string_view text, const JsonReadOptions& options = kOutsideJsonReading);
// The same, nothing when the text is refused.
std::optional<Json> parse_json_value(std::string_view text, const JsonReadOptions& options = kOutsideJsonReading);

// The fault's description followed by " at line L column C" for the given offset into `text`.
std::string describe_json_error(std::string_view text, const JsonReadError& error);

// Calls `read(index, value)` for each member of the object whose key is `keys[index]`; other
// members are passed over and a member given twice is refused. Answers which keys were present.
template<typename Key, size_t N, typename Read>
std::array<bool, N> read_known_members(const JsonNode& node, const std::array<Key, N>& keys, Read read)
{
    if (node.kind != JsonNode::Kind::Object)
        throw JsonReadError("invalid type: expected an object", node.end);
    std::array<bool, N> seen {};
    for (const auto& member : node.members) {
        for (size_t i = 0; i < N; ++i) {
            if (member.key != keys[i])
                continue;
            if (seen[i])
                throw JsonReadError("duplicate field `" + member.key + "`", member.key_end);
            seen[i] = true;
            read(i, member.value);
        }
    }
    return seen;
}

// A number node's value, whichever form it was written in; nothing for a node of another kind.
std::optional<double> number_value(const JsonNode& node);

// How a reader's error names the value it found where it expected another: "null",
// "boolean `true`", "integer `5`", then by the wording below.
enum class FoundWording {
    // "string \"text\"", "floating point `1.5`", "sequence", "map".
    Records,
    // "string", "floating-point number `1.5`", "array", "object".
    Documents,
};
std::string found_value_text(const JsonNode& node, FoundWording wording);

// Throws JsonReadError "invalid type: <found>, expected <expected>" where the node ends.
[[noreturn]] void fail_json_type(const JsonNode& node, std::string_view expected, FoundWording wording);

// The held-document form of a node: objects sorted by key, a repeated key keeping its later value.
nlohmann::json to_document(const JsonNode& node);

// The document form of one JSON value with only white space around it, read with `options`; nothing
// when the text is not such a value. For callers that only need to know whether the text is acceptable.
std::optional<nlohmann::json> parse_json_document(std::string_view text, const JsonReadOptions& options = {});

}
