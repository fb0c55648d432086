#pragma once

#include "core/app_error.h"
#include "core/json.h"
#include "framework/application.h"
#include "framework/invoke.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tovrenic::shell {

// How one argument of a command is read from the arguments object.
enum class ArgType {
    Text,
    OptionalText,
    U64,
    OptionalU64,
    U32,
    OptionalU32,
    Number,
    OptionalNumber,
    Bool,
    OptionalBool,
    Json,
    OptionalJson,
    JsonList,
    Record,
    OptionalRecord,
    // A name from a closed list: a string, or an object whose one key is the name and whose value
    // is null ({"list": null}). It reaches the body as the string.
    CallName,
    OptionalCallName,
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// Where a command body runs: on the main loop one at a time, or as a task on the worker pool.
// Blocking marks tasks whose file, media, dialog, recognition or image work the body hands to the
// blocking pool and waits for; the body itself runs on a worker, never on the blocking pool.
// Serial bodies run one at a time, in order of arrival, on one thread of their own: work that must
// not overlap (the guide store) but can be slow enough to freeze a window on the main loop.
enum class CommandThread {
    Main,
    Worker,
    Blocking,
    Serial,
};

enum class ReplyKind {
    Json,
    Bytes,
};

// What the command table says of one command; bodies are attached by name.
struct CommandDescription {
    std::string_view name;
    std::span<const ArgSpec> args;
    CommandThread thread { CommandThread::Main };
    ReplyKind reply { ReplyKind::Json };
    // The command takes a raw byte body with its parameters in headers.
    bool raw_body { false };
    // When set, only this window may run the command; any other gets `window_refusal`.
    std::string_view only_window {};
    std::string_view window_refusal {};
};

// What a command without a body in this build replies.
inline constexpr std::string_view kNotAvailableText = "This is not available in this build yet.";

using CommandResult = std::variant<core::Json, framework::Bytes>;
class CommandCall;
using CommandBody = std::function<CommandResult(CommandCall&)>;

// The bodies this build has, by command name; each area of the program adds its own.
class CommandBodies {
public:
    // A second body for the same name is refused.
    void add(std::string_view name, CommandBody body);
    const CommandBody* find(std::string_view name) const;
    const std::map<std::string, CommandBody, std::less<>>& all() const { return m_bodies; }

private:
    std::map<std::string, CommandBody, std::less<>> m_bodies;
};

// One running command: its decoded arguments, its call record and the application.
class CommandCall {
public:
    CommandCall(const CommandDescription& description, framework::Invoke& invoke, std::map<std::string, core::Json> args);

    const std::string& command() const { return m_invoke.command; }
    const std::string& window_label() const { return m_invoke.window_label; }
    const framework::Payload& payload() const { return m_invoke.payload; }
    const framework::Headers& headers() const { return m_invoke.headers; }
    framework::Application& app() const { return *m_invoke.app; }

    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    uint64_t u64(std::string_view key) const;
    std::optional<uint64_t> optional_u64(std::string_view key) const;
    uint32_t u32(std::string_view key) const;
    std::optional<uint32_t> optional_u32(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> optional_number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    const core::Json& json(std::string_view key) const;
    std::optional<core::Json> optional_json(std::string_view key) const;
    const core::Json& list(std::string_view key) const;

    // Reads a record argument with its from_json; a mismatch is an argument error.
    template<typename T>
    T record(std::string_view key) const
    {
        try {
            return json(key).get<T>();
        } catch (const core::AppError&) {
            throw;
        } catch (const std::exception& error) {
            throw core::AppError(invalid_args_prefix(key) + error.what());
        }
    }

    template<typename T>
    std::optional<T> optional_record(std::string_view key) const
    {
        if (!find(key))
            return std::nullopt;
        return record<T>(key);
    }

    // "invalid args `<key>` for command `<name>`: " followed by the reason.
    core::AppError argument_error(std::string_view key, std::string_view reason) const
    {
        return core::AppError(invalid_args_prefix(key) + std::string(reason));
    }

    // A state object registered at start-up, by type; `key` names it in the error.
    template<typename T>
    std::shared_ptr<T> state(std::string_view key) const
    {
        return app().state().get<T>(key, command());
    }

private:
    const core::Json* find(std::string_view key) const;
    std::string invalid_args_prefix(std::string_view key) const;

    const CommandDescription& m_description;
    framework::Invoke& m_invoke;
    std::map<std::string, core::Json> m_args;
};

// Checks the payload against the declared arguments, in declaration order, into `args`.
// Answers the first failure's text: "invalid args `<key>` for command `<name>`: ...".
std::optional<std::string> decode_arguments(const CommandDescription& description,
    const framework::Payload& payload, std::map<std::string, core::Json>& args);

// Routes each call by its exact name to its body. The table is fixed once start-up has
// built it; lookups take a hash of the name and one comparison.
class Dispatcher {
public:
    void add(const CommandDescription& description, CommandBody body);
    // Every description, with its body or else one that replies kNotAvailableText; a body whose
    // name no description has is refused.
    void add_table(std::span<const CommandDescription> descriptions, const CommandBodies& bodies);

    bool knows(std::string_view name) const { return m_commands.contains(std::string(name)); }
    size_t size() const { return m_commands.size(); }

    // True when the name is known: a sync command has replied, an async one has started.
    // False for an unknown name, without replying.
    bool dispatch(framework::Invoke& invoke) const;

private:
    struct Entry {
        CommandDescription description;
        CommandBody body;
    };
    static void run(const Entry& entry, framework::Invoke& invoke);

    std::unordered_map<std::string, Entry> m_commands;
};

}
