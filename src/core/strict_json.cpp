/*
 * Turns JSON text into values, or throws an error with a byte offset. run_parser checks the size
 * and the byte order mark, then drives nlohmann's SAX parser, whose events go to one of two
 * builders: NodeBuilder makes a JsonNode tree with offsets, ValueBuilder a Json value directly.
 * Both keep a stack of the open containers, charge what they build through ReadCost and stop the
 * parser by returning false. They hold references to the byte count and the options, which must
 * outlive them. The remaining functions word errors and convert nodes.
 */
#include "core/strict_json.h"

#include <iterator>
#include <optional>
#include <unordered_set>

namespace tovrenic::core {

namespace {

// Feeds the parser byte by byte and keeps count of how far it has read, which the parser
// itself does not tell its handler.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The count lives with the caller, so it advances whichever copy of the iterator the parser
    // moves.
    CountingIterator(const char* at, const char* begin, size_t* consumed)
        : m_at(at)
        , m_begin(begin)
        , m_consumed(consumed)
    {
    }

    reference operator*() const { return *m_at; }
    CountingIterator& operator++()
    {
        // The count is the offset just past the last byte read: 3 once the third byte is taken.
        ++m_at;
        *m_consumed = static_cast<size_t>(m_at - m_begin);
        return *this;
    }
    CountingIterator operator++(int)
    {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at;
    const char* m_begin;
    size_t* m_consumed;
};

bool is_number_character(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

std::string parser_description(const nlohmann::detail::exception& error)
{
    std::string text = error.what();
    auto at = text.find("parse error");
    if (at == std::string::npos)
        return text;
    auto colon = text.find(": ", at);
    if (colon == std::string::npos)
        return text;
    return text.substr(colon + 2);
}

JsonNode node_of(JsonNode::Kind kind)
{
    JsonNode node;
    node.kind = kind;
    return node;
}

// Takes what a read builds from the options' budget, a step at a time, and gives it back at the end.
class ReadCost {
public:
    explicit ReadCost(ByteBudget* budget)
    {
        // Without a budget the hold stays empty and add grants everything.
        if (budget)
            m_hold.emplace(*budget);
    }

    // Counts a value of `slot` bytes in its parent with `heap` bytes of its own; false once the budget
    // refuses. A parent's room grows in doublings, so a slot may cost twice its size.
    bool add(size_t slot, size_t heap)
    {
        if (!m_hold)
            return true;
        // With a slot of 16 bytes and no heap a value adds 32, so the budget is asked at every
        // 2048th value, for 65536 bytes at once. A rest below kStep is not asked for.
        m_pending += 2 * slot + heap;
        if (m_pending < kStep)
            return true;
        bool granted = m_hold->grow(m_pending);
        m_pending = 0;
        return granted;
    }

private:
    static constexpr size_t kStep = 64 * 1024;
    std::optional<BudgetHold> m_hold;
    size_t m_pending { 0 };
};

// A string's own block, beyond what fits in the string itself.
size_t string_heap(size_t length)
{
    // Up to 15 characters cost nothing extra; 16 count as 33, which is the text, its terminator
    // and 16 bytes on top.
    return length < 16 ? 0 : length + 1 + 16;
}

// Charged by ValueBuilder for an array or object, besides its slot.
constexpr size_t kContainerHeap = 48;

constexpr const char* kPastBudget = "the JSON text is too large to read while other replies are read";

// An open container lives in its stack frame and moves into its parent only when it closes, so a
// node is complete, with its end offset, before it is attached. After a successful parse the stack
// is empty and m_root is set.
class NodeBuilder {
public:
    using Json = nlohmann::json;

    NodeBuilder(std::string_view text, const size_t& consumed, const JsonReadOptions& options)
        : m_text(text)
        , m_consumed(consumed)
        , m_options(options)
        , m_cost(options.budget)
    {
    }

    bool null() { return scalar(node_of(JsonNode::Kind::Null), m_consumed); }
    bool boolean(bool value)
    {
        auto node = node_of(JsonNode::Kind::Boolean);
        node.boolean = value;
        return scalar(std::move(node), m_consumed);
    }
    bool number_integer(Json::number_integer_t value)
    {
        auto node = node_of(JsonNode::Kind::Signed);
        node.signed_value = value;
        return scalar(std::move(node), number_end());
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        auto node = node_of(JsonNode::Kind::Unsigned);
        node.unsigned_value = value;
        return scalar(std::move(node), number_end());
    }
    bool number_float(Json::number_float_t value, const std::string& text)
    {
        auto node = node_of(JsonNode::Kind::Float);
        node.float_value = value;
        // Kept beside the double so that found_value_text can quote the number's text instead of
        // formatting it anew.
        node.text = text;
        return scalar(std::move(node), number_end());
    }
    bool string(std::string& value)
    {
        auto node = node_of(JsonNode::Kind::String);
        node.text = std::move(value);
        return scalar(std::move(node), m_consumed);
    }
    // The SAX interface asks for this method, though JSON text has no binary values.
    bool binary(Json::binary_t&) { return fail("binary values are not JSON", m_consumed); }

    bool start_object(size_t) { return open(JsonNode::Kind::Object); }
    bool start_array(size_t) { return open(JsonNode::Kind::Array); }
    bool key(std::string& key)
    {
        // insert copies the key, which is still moved into the frame below. Unless repetitions are
        // refused the set stays empty and every repeated member is kept in the node.
        if (m_options.duplicates == DuplicateKeys::Refuse && !m_stack.back().keys.insert(key).second)
            return fail("duplicate field `" + key + "`", m_consumed);
        m_stack.back().pending_key = std::move(key);
        // In `{"a":1}` the key's end is 4, just past its closing quote.
        m_stack.back().pending_key_end = m_consumed;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        return fail(parser_description(error), position);
    }

    // Only for use after a parse that succeeded: before that m_root may be empty and must not be
    // dereferenced.
    JsonNode take_root() { return std::move(*m_root); }
    const std::optional<JsonReadError>& error() const { return m_error; }

private:
    // One open container. The pending key waits here while its value is read, which may itself be
    // a container with frames of its own.
    struct Frame {
        JsonNode node;
        std::string pending_key;
        size_t pending_key_end { 0 };
        // The keys seen so far, kept only when repetitions are refused.
        std::unordered_set<std::string> keys;
    };

    // A number is known only once the character after it was read, so the count is one ahead
    // unless the number ended the input.
    size_t number_end() const
    {
        // In `[12,` the comma was already read, so the count is 4 and the number ends at 3. When
        // the whole text is `12` the last byte read is a digit, and the count of 2 stands.
        if (m_consumed > 0 && m_consumed <= m_text.size() && !is_number_character(m_text[m_consumed - 1]))
            return m_consumed - 1;
        return m_consumed;
    }

    bool fail(const std::string& description, size_t offset, JsonReadError::Limit limit = JsonReadError::Limit::None)
    {
        // The first error is kept, so a later one cannot hide where the read went wrong.
        if (!m_error)
            m_error.emplace(description, offset, limit);
        return false;
    }

    bool open(JsonNode::Kind kind)
    {
        // With a max_depth of 128 the 128th nested container still opens and the 129th is refused.
        if (m_stack.size() >= m_options.max_depth)
            return fail("recursion limit exceeded", m_consumed, JsonReadError::Limit::Depth);
        m_stack.push_back(Frame { node_of(kind), {}, 0, {} });
        return true;
    }

    bool close()
    {
        // The frame is taken off first, so that scalar finds the parent on top, or an empty stack
        // when this was the root.
        auto frame = std::move(m_stack.back());
        m_stack.pop_back();
        return scalar(std::move(frame.node), m_consumed);
    }

    // Takes closed containers as well as plain values, and attaches them to the root, the open
    // array or the open object. The charge covers the node's slot, its text and its key as a
    // member; the children of a container were charged when they were attached.
    bool scalar(JsonNode node, size_t end)
    {
        node.end = end;
        bool member = !m_stack.empty() && m_stack.back().node.kind == JsonNode::Kind::Object;
        size_t heap = string_heap(node.text.size()) + (member ? string_heap(m_stack.back().pending_key.size()) : 0);
        if (!m_cost.add(member ? sizeof(JsonNode::Member) : sizeof(JsonNode), heap))
            return fail(kPastBudget, m_consumed, JsonReadError::Limit::Size);
        if (m_stack.empty()) {
            m_root = std::move(node);
            return true;
        }
        auto& parent = m_stack.back();
        if (parent.node.kind == JsonNode::Kind::Array) {
            parent.node.items.push_back(std::move(node));
            return true;
        }
        parent.node.members.push_back(JsonNode::Member {
            .key = std::move(parent.pending_key), .key_end = parent.pending_key_end, .value = std::move(node) });
        return true;
    }

    std::string_view m_text;
    const size_t& m_consumed;
    const JsonReadOptions& m_options;
    std::vector<Frame> m_stack;
    std::optional<JsonNode> m_root;
    std::optional<JsonReadError> m_error;
    ReadCost m_cost;
};

// Builds the held form directly, without a node tree in between, so a reply costs its value only.
class ValueBuilder {
public:
    ValueBuilder(const size_t& consumed, const JsonReadOptions& options)
        : m_consumed(consumed)
        , m_options(options)
        , m_cost(options.budget)
    {
    }

    bool null() { return place(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const std::string&) { return place(Json(value)) != nullptr; }
    bool string(std::string& value) { return place(Json(std::move(value))) != nullptr; }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON", m_consumed); }

    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    bool key(std::string& key)
    {
        auto& frame = m_stack.back();
        // Recorded whatever the policy is, because place needs it to choose between replacing and
        // appending.
        frame.repeated = !frame.keys.insert(key).second;
        if (frame.repeated && m_options.duplicates == DuplicateKeys::Refuse)
            return fail("duplicate field `" + key + "`", m_consumed);
        frame.pending_key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        return fail(parser_description(error), position);
    }

    Json take_root() { return std::move(m_root); }
    const std::optional<JsonReadError>& error() const { return m_error; }

private:
    struct Frame {
        // Points into the tree under m_root, which is a member, so the builder must stay where it
        // is during the parse.
        Json* value;
        std::string pending_key;
        bool repeated { false };
        // The keys of an object so far: finding a repetition stays linear in the object's size.
        std::unordered_set<std::string> keys;
    };

    bool fail(const std::string& description, size_t offset, JsonReadError::Limit limit = JsonReadError::Limit::None)
    {
        if (!m_error)
            m_error.emplace(description, offset, limit);
        return false;
    }

    // Where the value now stands: the root, the end of the open array, or the open object's member
    // (a repeated key's first place). The open values stay put while their own children are added.
    Json* place(Json value)
    {
        bool member = !m_stack.empty() && m_stack.back().value->is_object();
        // Taken before the value and the key are moved away, as their lengths are part of the
        // charge.
        size_t heap = (value.is_string() ? string_heap(value.get_ref<const std::string&>().size()) : 0)
            + (value.is_structured() ? kContainerHeap : 0)
            + (member ? string_heap(m_stack.back().pending_key.size()) : 0);
        if (!m_cost.add(member ? sizeof(Json::object_t::value_type) : sizeof(Json), heap)) {
            fail(kPastBudget, m_consumed, JsonReadError::Limit::Size);
            return nullptr;
        }
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        auto& frame = m_stack.back();
        auto& parent = *frame.value;
        if (parent.is_array()) {
            parent.get_ref<Json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<Json::array_t&>().back();
        }
        auto& object = parent.get_ref<Json::object_t&>();
        // For `{"a":1,"b":2,"a":3}`, when repetitions are not refused, the third key finds the
        // first `a` and its value becomes 3; the order stays a, b.
        if (frame.repeated) {
            auto found = object.find(frame.pending_key);
            found->second = std::move(value);
            return &found->second;
        }
        // Appending without a search is right only because `keys` showed the name to be new. The
        // moved key is set again by the next key event.
        object.emplace_back(std::move(frame.pending_key), std::move(value));
        return &object.back().second;
    }

    bool open(Json value)
    {
        if (m_stack.size() >= m_options.max_depth)
            return fail("recursion limit exceeded", m_consumed, JsonReadError::Limit::Depth);
        // The container is placed while still empty, and its children are then added through the
        // returned pointer. It is charged here, not when it closes.
        auto* placed = place(std::move(value));
        if (!placed)
            return false;
        m_stack.push_back(Frame { placed, {}, false, {} });
        return true;
    }

    bool close()
    {
        // The value already stands in its parent, so there is nothing left to attach.
        m_stack.pop_back();
        return true;
    }

    const size_t& m_consumed;
    const JsonReadOptions& m_options;
    std::vector<Frame> m_stack;
    Json m_root;
    std::optional<JsonReadError> m_error;
    ReadCost m_cost;
};

std::string size_text(size_t bytes)
{
    constexpr size_t kMiB = 1024 * 1024;
    // Takes the largest unit that divides evenly, so nothing is rounded: 1572864 gives "1536 KiB",
    // and 1536 gives "1536 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Refuses what is past the size limit, then feeds the text to `builder`. Throws JsonReadError.
template<typename Builder>
void run_parser(std::string_view text, const JsonReadOptions& options, size_t& consumed, Builder& builder)
{
    // A text of exactly max_bytes passes. A longer one is refused before anything is built from
    // it.
    if (text.size() > options.max_bytes)
        throw JsonReadError(
            "the JSON text is longer than " + size_text(options.max_bytes), options.max_bytes, JsonReadError::Limit::Size);
    // The parser skips a leading mark by itself, so it has to be refused here. An allowed mark
    // still counts in the offsets.
    if (text.starts_with("\xEF\xBB\xBF") && !options.allow_byte_order_mark)
        throw JsonReadError("expected a JSON value, found a byte order mark", 1);
    CountingIterator first(text.data(), text.data(), &consumed);
    CountingIterator last(text.data() + text.size(), text.data(), &consumed);
    // The `true` makes anything but whitespace after the value an error; the `false` keeps
    // comments from being skipped.
    bool parsed = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    // The builder's error comes first, as it carries the description, the offset and the kind of
    // limit; the check after it covers a parser that stopped without one.
    if (builder.error())
        throw *builder.error();
    if (!parsed)
        throw JsonReadError("the JSON text could not be read", consumed);
}

}

JsonNode read_json_node(std::string_view text, const JsonReadOptions& options)
{
    // Declared before the builder, which keeps a reference to it: the iterators write the count
    // and the builder reads it at each event.
    size_t consumed = 0;
    NodeBuilder builder(text, consumed, options);
    run_parser(text, options, consumed, builder);
    return builder.take_root();
}

Json read_json_value(std::string_view text, const JsonReadOptions& options)
{
    size_t consumed = 0;
    ValueBuilder builder(consumed, options);
    run_parser(text, options, consumed, builder);
    return builder.take_root();
}

std::optional<Json> parse_json_value(std::string_view text, const JsonReadOptions& options)
{
    // Only a JsonReadError becomes an empty result; another exception, such as a failed
    // allocation, passes through to the caller.
    try {
        return read_json_value(text, options);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

std::string describe_json_error(std::string_view text, const JsonReadError& error)
{
    // Clamped so that the loop stays inside the text even when the error lies past its end.
    size_t offset = std::min(error.offset(), text.size());
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return std::string(error.what()) + " at line " + std::to_string(line) + " column "
        + std::to_string(offset - line_start);
}

std::optional<double> number_value(const JsonNode& node)
{
    switch (node.kind) {
    case JsonNode::Kind::Unsigned:
        // A double holds integers exactly only up to 2^53, so a larger one may come back rounded.
        return static_cast<double>(node.unsigned_value);
    case JsonNode::Kind::Signed:
        return static_cast<double>(node.signed_value);
    case JsonNode::Kind::Float:
        return node.float_value;
    default:
        return std::nullopt;
    }
}

std::string found_value_text(const JsonNode& node, FoundWording wording)
{
    // The Records wording quotes a string's content and says sequence and map; the other one
    // leaves the content out and says array and object. Integers, booleans and null read the same
    // in both.
    bool records = wording == FoundWording::Records;
    switch (node.kind) {
    case JsonNode::Kind::Null:
        return "null";
    case JsonNode::Kind::Boolean:
        return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::String:
        return records ? "string \"" + node.text + "\"" : "string";
    case JsonNode::Kind::Unsigned:
        return "integer `" + std::to_string(node.unsigned_value) + "`";
    case JsonNode::Kind::Signed:
        return "integer `" + std::to_string(node.signed_value) + "`";
    case JsonNode::Kind::Float:
        return (records ? "floating point `" : "floating-point number `") + node.text + "`";
    case JsonNode::Kind::Array:
        return records ? "sequence" : "array";
    case JsonNode::Kind::Object:
        return records ? "map" : "object";
    }
    return "value";
}

void fail_json_type(const JsonNode& node, std::string_view expected, FoundWording wording)
{
    // Never returns. The offset is the node's end, so the reported place is just past the value
    // that did not fit.
    throw JsonReadError(
        "invalid type: " + found_value_text(node, wording) + ", expected " + std::string(expected), node.end);
}

nlohmann::json to_document(const JsonNode& node)
{
    using Kind = JsonNode::Kind;
    // Calls itself once for each level of nesting, so the stack it needs follows the max_depth the
    // node was read with.
    switch (node.kind) {
    case Kind::Null:
        return nullptr;
    case Kind::Boolean:
        return node.boolean;
    case Kind::String:
        return node.text;
    case Kind::Unsigned:
        return node.unsigned_value;
    case Kind::Signed:
        return node.signed_value;
    case Kind::Float:
        return node.float_value;
    case Kind::Array: {
        auto array = nlohmann::json::array();
        for (auto& item : node.items)
            array.push_back(to_document(item));
        return array;
    }
    case Kind::Object: {
        auto object = nlohmann::json::object();
        // Assigning by key lets the last of several equal keys win: members `a` = 1 and `a` = 3
        // leave just 3. nlohmann's default object sorts its keys, so the order of the text is not
        // kept.
        for (auto& member : node.members)
            object[member.key] = to_document(member.value);
        return object;
    }
    }
    return nullptr;
}

std::optional<nlohmann::json> parse_json_document(std::string_view text, const JsonReadOptions& options)
{
    try {
        // The node tree lives until the document is built from it, so both are in memory together
        // for a moment.
        return to_document(read_json_node(text, options));
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

}
