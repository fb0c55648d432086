/*
 * Takes a window's command call from its name to its reply. The dispatcher finds the command by
 * name, then runs it on the calling thread or posts it to a pool, depending on the description's
 * thread. Either way the payload is decoded against the declared arguments, the calling window is
 * checked, and the body gets a call object that reads the decoded values. The typed readers do
 * little checking of their own and rely on that decoding. Pool tasks are counted from before they
 * are posted until their call record is gone, so that a drain at closing can refuse new ones and
 * wait for the rest.
 */
#include "shell/dispatcher.h"

#include "core/command_deadline.h"
#include "core/thread_pool.h"
#include "shell/command_tasks.h"

#include <limits>
#include <memory>

namespace tovrenic::shell {

namespace {

std::string quoted_name(std::string_view text)
{
    return "`" + std::string(text) + "`";
}

// For key "id" and command "open" this gives "invalid args `id` for command `open`: ", and the
// reason is appended by the caller.
std::string prefix(std::string_view key, std::string_view command)
{
    return "invalid args " + quoted_name(key) + " for command " + quoted_name(command) + ": ";
}

// How the JSON reader names a value it did not expect.
std::string unexpected(const core::Json& value)
{
    switch (value.type()) {
    case core::Json::value_t::null:
        return "null";
    case core::Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case core::Json::value_t::number_integer:
    case core::Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case core::Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case core::Json::value_t::string:
        return "string " + value.dump();
    case core::Json::value_t::array:
        return "sequence";
    case core::Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// Decides whether an absent key, or one holding null, is skipped or counts as an argument error.
bool is_optional(ArgType type)
{
    switch (type) {
    case ArgType::OptionalText:
    case ArgType::OptionalU64:
    case ArgType::OptionalNumber:
    case ArgType::OptionalBool:
    case ArgType::OptionalJson:
    case ArgType::OptionalU32:
    case ArgType::OptionalRecord:
    case ArgType::OptionalCallName:
        return true;
    default:
        return false;
    }
}

// The reader's description of why the value does not fit, or nothing when it does.
std::optional<std::string> mismatch(ArgType type, const core::Json& value)
{
    auto invalid_type = [&](std::string_view expected) {
        return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
    };
    switch (type) {
    case ArgType::Text:
    case ArgType::OptionalText:
        if (!value.is_string())
            return invalid_type("a string");
        return std::nullopt;
    case ArgType::U64:
    case ArgType::OptionalU64:
    case ArgType::U32:
    case ArgType::OptionalU32: {
        // Both widths share one path and differ only in the upper bound and the name shown in the
        // message.
        bool narrow = type == ArgType::U32 || type == ArgType::OptionalU32;
        auto expected = narrow ? "u32" : "u64";
        // The JSON reader stores non-negative integers as unsigned, so range is the only thing
        // left to check. For a u32, 4294967295 passes and 4294967296 gives "invalid value: integer
        // `4294967296`, expected u32".
        if (value.is_number_unsigned()) {
            if (narrow && value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
                return "invalid value: " + unexpected(value) + ", expected " + expected;
            return std::nullopt;
        }
        // Unsigned values have already returned, so this catches signed ones such as -1: the type
        // is right but the value is not. A float, even 5.0, falls through to the type error below.
        if (value.is_number_integer())
            return "invalid value: " + unexpected(value) + ", expected " + expected;
        return invalid_type(expected);
    }
    case ArgType::Number:
    case ArgType::OptionalNumber:
        if (!value.is_number())
            return invalid_type("f64");
        return std::nullopt;
    case ArgType::Bool:
    case ArgType::OptionalBool:
        if (!value.is_boolean())
            return invalid_type("a boolean");
        return std::nullopt;
    case ArgType::Json:
    case ArgType::OptionalJson:
        // Any value fits. A required Json argument may even be null, while null for an optional
        // one has been treated as absent before this point.
        return std::nullopt;
    case ArgType::JsonList:
        if (!value.is_array())
            return invalid_type("a sequence");
        return std::nullopt;
    case ArgType::Record:
    case ArgType::OptionalRecord:
        if (!value.is_object())
            return invalid_type("a map");
        return std::nullopt;
    case ArgType::CallName:
    case ArgType::OptionalCallName:
        // The size is tested before begin() is read, so an empty object never has its first entry
        // looked at. {"list": null} fits; {"list": 1} and an object with two keys do not.
        if (value.is_string() || (value.is_object() && value.size() == 1 && value.begin().value().is_null()))
            return std::nullopt;
        if (value.is_object())
            return std::string("invalid type: map, expected a call name or a map of one call name to null");
        return invalid_type("a call name");
    }
    return std::nullopt;
}

}

// Stops at the first argument that fails, leaving in `args` whatever was decoded before it, so the
// map is only meaningful when nothing is returned.
std::optional<std::string> decode_arguments(const CommandDescription& description,
    const framework::Payload& payload, std::map<std::string, core::Json>& args)
{
    for (const auto& arg : description.args) {
        auto key_prefix = prefix(arg.key, description.name);
        // The test sits inside the loop, so a command that declares no arguments accepts a byte
        // body. One declared argument, even an optional one, is enough to refuse it.
        if (payload.is_bytes()) {
            return key_prefix + "command " + std::string(description.name) + " expected a value for key "
                + std::string(arg.key) + " but the IPC call used a bytes payload";
        }
        const auto& object = payload.json();
        // A payload that is not an object is handled as if every key were missing: optional
        // arguments are skipped and the first required one is reported.
        auto found = object.is_object() ? object.find(arg.key) : object.end();
        bool present = object.is_object() && found != object.end();
        // An explicit null for an optional argument never enters the map. The optional readers can
        // therefore convert whatever they find without testing for null.
        if (present && found->is_null() && is_optional(arg.type))
            present = false;
        if (!present) {
            if (is_optional(arg.type))
                continue;
            return key_prefix + "command " + std::string(description.name) + " missing required key "
                + std::string(arg.key);
        }
        if (auto wrong = mismatch(arg.type, *found))
            return key_prefix + *wrong;
        // Both spellings of a call name are stored alike: "list" and {"list": null} each reach the
        // body as the string "list".
        bool named_by_key = (arg.type == ArgType::CallName || arg.type == ArgType::OptionalCallName) && found->is_object();
        args.emplace(std::string(arg.key), named_by_key ? core::Json(found->begin().key()) : *found);
    }
    return std::nullopt;
}

// Keeps references to the description and the call record, so both must outlive this object; only
// the arguments are owned.
CommandCall::CommandCall(const CommandDescription& description, framework::Invoke& invoke,
    std::map<std::string, core::Json> args)
    : m_description(description)
    , m_invoke(invoke)
    , m_args(std::move(args))
{
}

std::string CommandCall::invalid_args_prefix(std::string_view key) const
{
    return prefix(key, m_description.name);
}

// The pointer leads into the call's own argument map and is valid only as long as the call object.
const core::Json* CommandCall::find(std::string_view key) const
{
    auto found = m_args.find(std::string(key));
    return found == m_args.end() ? nullptr : &found->second;
}

// Also throws when an optional argument was left out or null, so those need the optional readers.
// The error has the same form as the one from decoding.
const core::Json& CommandCall::json(std::string_view key) const
{
    if (const auto* value = find(key))
        return *value;
    throw core::AppError(invalid_args_prefix(key) + "command " + command() + " missing required key " + std::string(key));
}

// Returns a reference into the stored arguments, which a body must copy if it needs the text after
// the call ends.
const std::string& CommandCall::text(std::string_view key) const
{
    return json(key).get_ref<const std::string&>();
}

std::optional<std::string> CommandCall::optional_text(std::string_view key) const
{
    const auto* value = find(key);
    return value ? std::optional(value->get<std::string>()) : std::nullopt;
}

uint64_t CommandCall::u64(std::string_view key) const
{
    return json(key).get<uint64_t>();
}

std::optional<uint64_t> CommandCall::optional_u64(std::string_view key) const
{
    const auto* value = find(key);
    return value ? std::optional(value->get<uint64_t>()) : std::nullopt;
}

// The cast loses nothing only because decoding has bounded U32 arguments. A key declared as U64
// must not be read this way: 4294967297 would come back as 1.
uint32_t CommandCall::u32(std::string_view key) const
{
    return static_cast<uint32_t>(json(key).get<uint64_t>());
}

std::optional<uint32_t> CommandCall::optional_u32(std::string_view key) const
{
    const auto* value = find(key);
    return value ? std::optional(static_cast<uint32_t>(value->get<uint64_t>())) : std::nullopt;
}

// Decoding accepts any JSON number here, so an integer such as 3 is converted to 3.0.
double CommandCall::number(std::string_view key) const
{
    return json(key).get<double>();
}

std::optional<double> CommandCall::optional_number(std::string_view key) const
{
    const auto* value = find(key);
    return value ? std::optional(value->get<double>()) : std::nullopt;
}

bool CommandCall::boolean(std::string_view key) const
{
    return json(key).get<bool>();
}

std::optional<bool> CommandCall::optional_boolean(std::string_view key) const
{
    const auto* value = find(key);
    return value ? std::optional(value->get<bool>()) : std::nullopt;
}

std::optional<core::Json> CommandCall::optional_json(std::string_view key) const
{
    const auto* value = find(key);
    return value ? std::optional(*value) : std::nullopt;
}

// Does not test for an array itself; that holds only for keys declared as JsonList, which decoding
// has checked.
const core::Json& CommandCall::list(std::string_view key) const
{
    return json(key);
}

// A later description with the same name replaces the earlier entry. The description is copied,
// but its name, argument list and window texts are views, so the storage behind them must outlive
// the dispatcher.
void Dispatcher::add(const CommandDescription& description, CommandBody body)
{
    m_commands.insert_or_assign(std::string(description.name), Entry { description, std::move(body) });
}

void CommandBodies::add(std::string_view name, CommandBody body)
{
    if (!m_bodies.emplace(std::string(name), std::move(body)).second)
        throw core::AppError("The command " + std::string(name) + " has two bodies.");
}

const CommandBody* CommandBodies::find(std::string_view name) const
{
    auto found = m_bodies.find(name);
    return found == m_bodies.end() ? nullptr : &found->second;
}

// Checks every body's name before adding anything, so a refused table leaves the dispatcher as it
// was.
void Dispatcher::add_table(std::span<const CommandDescription> descriptions, const CommandBodies& bodies)
{
    std::unordered_map<std::string_view, const CommandDescription*> by_name;
    for (const auto& description : descriptions)
        by_name.emplace(description.name, &description);
    for (const auto& [name, body] : bodies.all()) {
        if (!by_name.contains(name))
            throw core::AppError("The command " + name + " has a body but no description.");
    }
    for (const auto& description : descriptions) {
        if (const auto* body = bodies.find(description.name)) {
            add(description, *body);
            continue;
        }
        add(description, [](CommandCall&) -> CommandResult { throw core::AppError(std::string(kNotAvailableText)); });
    }
}

// On a false result the call record is untouched and the caller can still reply. For a command
// sent to a pool the record is moved away, so the caller must not use it afterwards.
bool Dispatcher::dispatch(framework::Invoke& invoke) const
{
    auto found = m_commands.find(invoke.command);
    if (found == m_commands.end())
        return false;
    const auto& entry = found->second;
    if (entry.description.thread == CommandThread::Main) {
        run(entry, invoke);
        return true;
    }
    auto& tasks = command_tasks();
    // Counted before posting, so a drain also waits for tasks still queued. Once draining has
    // begun the call is answered here, and true is returned because the name was known.
    if (!tasks.enter()) {
        invoke.reply->error(std::string(kClosingText));
        return true;
    }
    // The call record is released before the task counts as ended, so nothing of it outlives a
    // drain.
    struct Ended {
        CommandTasks& tasks;
        std::shared_ptr<framework::Invoke>& call;
        ~Ended()
        {
            call.reset();
            tasks.leave();
        }
    };
    auto task = std::make_shared<framework::Invoke>(std::move(invoke));
    // Worker and Blocking commands share the worker pool; only Serial ones go elsewhere.
    auto& pool = entry.description.thread == CommandThread::Serial ? core::serial_pool() : core::worker_pool();
    // The entry is captured by reference. Map growth does not move it, but replacing or removing
    // the entry, or destroying the dispatcher, while a task is pending would break the task.
    pool.post([&entry, &tasks, task = std::move(task)]() mutable {
        // Declared first so that it is destroyed last, after the deadline, and also when an
        // exception leaves the task.
        Ended ended { tasks, task };
        // Everything the command waits on other computers for shares one deadline.
        core::CommandDeadline deadline;
        run(entry, *task);
    });
    return true;
}

// The closed flag and the count are handled under one lock, so a task is either counted before a
// drain closes the gate or refused. Each true result must be matched by one leave().
bool CommandTasks::enter()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    ++m_running;
    return true;
}

void CommandTasks::leave()
{
    std::lock_guard lock(m_mutex);
    if (--m_running == 0)
        m_idle.notify_all();
}

// Closes the gate for good, as nothing here opens it again. Waiting releases the lock so that
// leave() can proceed. Answers true at once when nothing is running, and false when tasks remain
// after the limit.
bool CommandTasks::drain(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_closed = true;
    return m_idle.wait_for(lock, limit, [this] { return m_running == 0; });
}

size_t CommandTasks::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

CommandTasks& command_tasks()
{
    static CommandTasks tasks;
    return tasks;
}

void Dispatcher::run(const Entry& entry, framework::Invoke& invoke)
{
    auto reply = invoke.reply;
    std::map<std::string, core::Json> args;
    // Arguments are checked before the window, so a call from the wrong window with bad arguments
    // gets the argument error.
    if (auto failure = decode_arguments(entry.description, invoke.payload, args)) {
        reply->error(*failure);
        return;
    }
    const auto& only_window = entry.description.only_window;
    if (!only_window.empty() && invoke.window_label != only_window) {
        reply->error(std::string(entry.description.window_refusal));
        return;
    }
    try {
        CommandCall call(entry.description, invoke, std::move(args));
        auto result = entry.body(call);
        // The reply's form follows what the body returned, not the reply kind in the description.
        if (auto* bytes = std::get_if<framework::Bytes>(&result)) {
            reply->bytes(std::move(*bytes));
            return;
        }
        reply->json(std::move(std::get<core::Json>(result)));
    } catch (const std::exception& error) {
        reply->error(error.what());
    } catch (...) {
        // Catches thrown values that carry no text, so that they too produce a reply instead of
        // escaping into the pool or the main loop.
        reply->error("The command failed.");
    }
}

}
