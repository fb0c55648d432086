#pragma once

#include "core/json.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrenic::framework {

class Application;

using Bytes = std::vector<uint8_t>;
// Request headers of one call; names are lower case.
using Headers = std::map<std::string, std::string>;

// What a page sent: the arguments object (any JSON value) or a raw byte body.
class Payload {
public:
    Payload()
        : m_value(core::Json::object())
    {
    }
    explicit Payload(core::Json json)
        : m_value(std::move(json))
    {
    }
    explicit Payload(Bytes bytes)
        : m_value(std::move(bytes))
    {
    }

    bool is_json() const { return std::holds_alternative<core::Json>(m_value); }
    bool is_bytes() const { return std::holds_alternative<Bytes>(m_value); }
    const core::Json& json() const { return std::get<core::Json>(m_value); }
    const Bytes& bytes() const { return std::get<Bytes>(m_value); }

private:
    std::variant<core::Json, Bytes> m_value;
};

struct InvokeError {
    std::string message;
};

// A reply travels as JSON, as raw bytes, or as an error text the page shows unchanged.
using InvokeResponse = std::variant<core::Json, Bytes, InvokeError>;

// Answers one call exactly once; later answers are dropped. A channel dropped unanswered
// replies an error, so a page never waits forever on a call that lost its way.
class ReplyChannel {
public:
    using Sink = std::function<void(InvokeResponse)>;

    explicit ReplyChannel(Sink sink);
    ~ReplyChannel();
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;

    void json(core::Json value) { send(std::move(value)); }
    void bytes(Bytes value) { send(std::move(value)); }
    void error(std::string message) { send(InvokeError { std::move(message) }); }
    void send(InvokeResponse response);
    bool answered() const { return m_answered.load(); }

private:
    Sink m_sink;
    std::atomic<bool> m_answered { false };
};

// One call from a page, as the dispatcher receives it. The calling window comes from the
// connection the call arrived on, never from anything the page wrote.
struct Invoke {
    std::string command;
    Payload payload;
    Headers headers;
    std::string window_label;
    Application* app { nullptr };
    std::shared_ptr<ReplyChannel> reply;

    const std::string* header(const std::string& lower_case_name) const;
};

// Where a calling page was loaded from: the program's own page, or another address.
struct CallOrigin {
    bool local { true };
    std::string url;
};

// The JSON arguments of a call's body as the one bounded reader reads them (nesting at most
// core::kMaxJsonDepth deep, at most core::kMaxJsonBytes long), or the sentence that refuses them.
std::variant<core::Json, std::string> read_call_arguments(std::string_view body);

}
