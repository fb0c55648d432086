/*
 * Turns the JSON replies of the backend into small typed records and refuses whatever does not
 * fit. The overloads for records insist on an object, then walk its members by a list of key
 * names; a key's position in that list is the index the callback receives. Single values go
 * through the strict readers at the top, which throw instead of converting. An exception can leave
 * a record partly filled, so its contents count only after a normal return.
 */
#include "cloud/reply_records.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace tovrenic::cloud {

namespace {

using core::JsonNode;
using core::JsonReadError;
using Kind = JsonNode::Kind;

[[noreturn]] void fail_type(const JsonNode& node, std::string_view expected)
{
    core::fail_json_type(node, expected, core::FoundWording::Records);
}

std::string read_string(const JsonNode& node)
{
    if (node.kind != Kind::String)
        fail_type(node, "a string");
    return node.text;
}

double read_number(const JsonNode& node)
{
    if (auto number = core::number_value(node))
        return *number;
    fail_type(node, "a number");
}

bool read_bool(const JsonNode& node)
{
    if (node.kind != Kind::Boolean)
        fail_type(node, "a boolean");
    return node.boolean;
}

// Fixed notation shows a refused 1e20 as 100000000000000000000, without an exponent. The buffer
// holds even the largest double, whose integer part has 309 digits.
std::string plain_decimal(double value)
{
    std::array<char, 400> text {};
    auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc())
        return std::to_string(value);
    return std::string(text.data(), end);
}

// Reports the first absent key in declared order. A missing member has no position of its own, so
// the error is placed at the end of the object.
template<size_t N>
void require_all(const std::array<bool, N>& seen, const std::array<std::string_view, N>& keys, const JsonNode& object)
{
    for (size_t i = 0; i < N; ++i) {
        if (!seen[i])
            throw JsonReadError("missing field `" + std::string(keys[i]) + "`", object.end);
    }
}

// The record's members in declared order, read by `read(index, node)`; all of them required.
template<size_t N, typename Read>
void read_required(const JsonNode& value, const std::array<std::string_view, N>& keys, Read read)
{
    auto seen = core::read_known_members(value, keys, read);
    require_all(seen, keys, value);
}

void require_object(const JsonNode& value, std::string_view record)
{
    if (value.kind != Kind::Object)
        fail_type(value, "struct " + std::string(record));
}

}

uint64_t read_whole_number(const JsonNode& node)
{
    double number = read_number(node);
    constexpr double kTwoTo64 = 18446744073709551616.0;
    // 2^64 - 1 has no exact double and rounds up to 2^64, so the limit itself must pass here and
    // is capped below.
    bool whole = std::isfinite(number) && number >= 0 && std::trunc(number) == number && number <= kTwoTo64;
    if (!whole)
        throw JsonReadError("expected a whole number, got " + plain_decimal(number), node.end);
    // The cap has to come before the cast at the end: converting a double of 2^64 or more to
    // uint64_t is undefined.
    if (number >= kTwoTo64)
        return std::numeric_limits<uint64_t>::max();
    // Doubles hold every integer only up to 2^53, so 9007199254740993 would come back from the
    // cast as 9007199254740992. The parsed integer is exact.
    if (node.kind == Kind::Unsigned)
        return node.unsigned_value;
    return static_cast<uint64_t>(number);
}

void read_reply(const JsonNode& value, CreateResult& out)
{
    require_object(value, "CreateResult");
    read_required(value, std::array<std::string_view, 1> { "videoId" },
        [&](size_t, const JsonNode& member) { out.video_id = read_string(member); });
}

void read_reply(const JsonNode& value, VisibilityResult& out)
{
    require_object(value, "VisibilityResult");
    // The flags of seen members are not checked here, because the token may be missing;
    // share_token then stays as the caller passed it, while null clears it.
    core::read_known_members(
        value, std::array<std::string_view, 1> { "shareToken" }, [&](size_t, const JsonNode& member) {
            if (member.kind == Kind::Null)
                out.share_token.reset();
            else
                out.share_token = read_string(member);
        });
}

void read_reply(const JsonNode& value, Signed& out)
{
    require_object(value, "Signed");
    read_required(value, std::array<std::string_view, 1> { "url" },
        [&](size_t, const JsonNode& member) { out.url = read_string(member); });
}

void read_reply(const JsonNode& value, Created& out)
{
    require_object(value, "Created");
    read_required(value, std::array<std::string_view, 1> { "shareToken" },
        [&](size_t, const JsonNode& member) { out.share_token = read_string(member); });
}

void read_reply(const JsonNode& value, BeginResult& out)
{
    require_object(value, "BeginResult");
    // The key order and the index tests below belong together: swapping the last two keys would
    // still compile, but store the count as the size.
    read_required(value, std::array<std::string_view, 3> { "sessionId", "partSizeBytes", "partCount" },
        [&](size_t index, const JsonNode& member) {
            if (index == 0)
                out.session_id = read_string(member);
            else if (index == 1)
                out.part_size_bytes = read_whole_number(member);
            else
                out.part_count = read_whole_number(member);
        });
}

void read_reply(const JsonNode& value, Status& out)
{
    require_object(value, "Status");
    read_required(value, std::array<std::string_view, 2> { "editRevision", "canUpdate" },
        [&](size_t index, const JsonNode& member) {
            // Read as a plain number, so a fraction is accepted here, unlike in the members that
            // go through read_whole_number.
            if (index == 0)
                out.edit_revision = read_number(member);
            else
                out.can_update = read_bool(member);
        });
}

void read_reply(const JsonNode& value, std::string& out)
{
    out = read_string(value);
}

}
