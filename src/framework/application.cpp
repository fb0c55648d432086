/*
 * Carries calls from pages to the code that answers them, and takes the program from building
 * through setup and the event loop to its exit. The builder collects the parts and hands them over
 * in one go; the windows are created only once the application is complete. A call passes its
 * checks on the thread it arrives on, then runs on the main thread, where it goes either to the
 * framework's own operations or to the program's handler. The reply channel is shared, so an
 * answer can still be sent after the call itself has been moved or has returned.
 */
#include "framework/application.h"

#include "core/app_error.h"
#include "core/thread_pool.h"
#include "framework/facilities/url_opener.h"
#include "framework/invoke_key.h"
#include "framework/operations.h"

#include <algorithm>
#include <cstdio>

namespace tovrenic::framework {

namespace {

constexpr std::string_view kRefusedKey = "The call was refused: it carries no valid invoke key.";

// The result refers into the invoke's payload, or to a shared null when the payload is not a JSON
// object or lacks the key, so it must not outlive the invoke.
const core::Json& field(const Invoke& invoke, const char* key)
{
    static const core::Json kNull;
    if (!invoke.payload.is_json() || !invoke.payload.json().is_object())
        return kNull;
    auto found = invoke.payload.json().find(key);
    return found == invoke.payload.json().end() ? kNull : *found;
}

std::string text_field(const Invoke& invoke, const char* key)
{
    const auto& value = field(invoke, key);
    if (!value.is_string())
        throw core::AppError(std::string("The framework call needs the text `") + key + "`.");
    return value.get<std::string>();
}

std::string event_name(const Invoke& invoke)
{
    auto name = text_field(invoke, "event");
    // Starting from the emptiness test refuses "", which the loop would let through.
    // "files:changed" passes, "a b" does not.
    bool valid = !name.empty();
    for (unsigned char c : name)
        valid = valid && (std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_');
    if (!valid)
        throw core::AppError("Event names may hold only letters, digits, '-', '/', ':' and '_'.");
    return name;
}

}

std::string not_found_text(std::string_view command)
{
    return "Command " + std::string(command) + " not found";
}

Application::Application(AppContext context, std::string invoke_key, std::unique_ptr<Host> host,
    std::vector<std::unique_ptr<Facility>> facilities, SetupHook setup, CommandHandler handler,
    CommandLookup knows)
    : m_context(std::move(context))
    , m_invoke_key(std::move(invoke_key))
    , m_host(std::move(host))
    , m_content_policy(m_context.security.connect_sources)
    , m_facilities(std::move(facilities))
    , m_setup(std::move(setup))
    , m_handler(std::move(handler))
    , m_knows(std::move(knows))
{
    // Order matters: the event bus needs the windows, and both exist before the host and the
    // facilities are handed this application.
    m_windows = std::make_unique<Windows>(*m_host, *m_host);
    m_events = std::make_unique<EventBus>(*m_windows, *m_host);
    m_host->attach(*this);
    for (const auto& facility : m_facilities) {
        auto settings = m_context.facilities.find(std::string(facility->name()));
        // A facility without a section in the configuration is attached with a null JSON value,
        // not an empty object.
        facility->attach(*this, settings == m_context.facilities.end() ? core::Json() : *settings);
    }
}

Application::~Application() = default;

std::vector<std::string> Application::facility_names() const
{
    std::vector<std::string> names;
    for (const auto& facility : m_facilities)
        names.emplace_back(facility->name());
    return names;
}

// Returns only when the host's loop ends. The handler is stored first so that events sent from
// within the loop, such as Ready, reach it.
int Application::run(RunEventHandler on_event)
{
    m_on_event = std::move(on_event);
    int code = m_host->run_loop();
    send_run_event(RunEventKind::Exit, code);
    return code;
}

// Listeners hear of the exit before the host is told to quit; the event has no result, so they
// cannot call it off here.
void Application::exit(int code)
{
    send_run_event(RunEventKind::ExitRequested, code);
    m_host->quit(code);
}

void Application::restart()
{
    // Set before exit, so the flag already holds while ExitRequested is being handled.
    m_restart_requested = true;
    exit(0);
}

void Application::send_run_event(RunEventKind kind, int exit_code)
{
    // Events sent before run has stored a handler are dropped.
    if (m_on_event)
        m_on_event(*this, RunEvent { kind, exit_code });
}

bool Application::loop_ready()
{
    if (m_setup_ran)
        return true;
    // Set before the hook runs, so that a call made from inside the hook does not start it a
    // second time.
    m_setup_ran = true;
    try {
        if (m_setup)
            m_setup(*this);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        // A failed setup ends the program with code 1, and Ready is not sent.
        m_host->quit(1);
        return false;
    }
    send_run_event(RunEventKind::Ready);
    return true;
}

void Application::on_close_requested(const std::string& label, CloseRequestHandler handler)
{
    std::lock_guard lock(m_close_mutex);
    // A later handler for the same label replaces the earlier one.
    m_close_handlers[label] = std::move(handler);
}

void Application::request_close(const std::string& label)
{
    // The handler is copied under the lock but called after its release, so it may itself call
    // on_close_requested without deadlocking on the mutex.
    CloseRequestHandler handler;
    {
        std::lock_guard lock(m_close_mutex);
        if (auto found = m_close_handlers.find(label); found != m_close_handlers.end())
            handler = found->second;
    }
    // A handler that returns false keeps the window open; with no handler the window is destroyed
    // at once.
    if (handler && !handler(*this, label))
        return;
    m_windows->destroy(label);
}

bool Application::page_gets_bridge(const std::string& window_label, const CallOrigin& origin) const
{
    return origin.local || m_context.permissions.covers(window_label, origin);
}

// The checks run in a fixed order: key, then whether the command exists, then permission. The
// first that fails answers the call, so a wrong key learns nothing about which commands exist, and
// an unknown command is reported as not found rather than not allowed.
void Application::handle_call(Call call)
{
    auto reply = std::make_shared<ReplyChannel>(std::move(call.reply));
    if (!call.invoke_key || !invoke_key_matches(m_invoke_key, *call.invoke_key)) {
        reply->error(std::string(kRefusedKey));
        return;
    }
    // The prefix alone decides who is asked: a prefixed name that is no framework operation is not
    // offered to the program's lookup.
    bool known = call.command.starts_with(kFrameworkPrefix) ? is_framework_operation(call.command)
                                                             : m_knows && m_knows(call.command);
    if (!known) {
        reply->error(not_found_text(call.command));
        return;
    }
    if (!m_context.permissions.allows(call.command, call.window_label, call.origin)) {
        reply->error(not_allowed_text(call.command));
        return;
    }
    Invoke invoke {
        std::move(call.command),
        std::move(call.payload),
        std::move(call.headers),
        std::move(call.window_label),
        this,
        std::move(reply),
    };
    if (m_host->on_main_thread()) {
        run_on_main(std::move(invoke));
        return;
    }
    // The task holds a pointer, so copying the task does not copy the call and its payload.
    auto shared = std::make_shared<Invoke>(std::move(invoke));
    m_host->post([this, shared] { run_on_main(std::move(*shared)); });
}

void Application::run_on_main(Invoke invoke)
{
    // Kept apart from the invoke, so an error can still be answered if the handler moves the
    // invoke's contents away; the command name below is copied for the same reason.
    auto reply = invoke.reply;
    if (invoke.command.starts_with(kFrameworkPrefix)) {
        // Operations report bad input by throwing; the exception's text becomes the page's error
        // reply.
        try {
            run_framework_operation(invoke);
        } catch (const std::exception& error) {
            reply->error(error.what());
        }
        return;
    }
    std::string command = invoke.command;
    // A false result means the handler did not take the command.
    if (!m_handler || !m_handler(invoke))
        reply->error(not_found_text(command));
}

// Only the two emit operations come through here; listening uses event_name alone, so a page may
// still listen for a reserved event.
std::string Application::page_event_name(const Invoke& invoke) const
{
    auto name = event_name(invoke);
    const auto& reserved = m_context.security.native_only_events;
    if (std::find(reserved.begin(), reserved.end(), name) != reserved.end())
        throw core::AppError("The event " + name + " is sent only by the program itself; a page may not send it.");
    return name;
}

void Application::run_framework_operation(const Invoke& invoke)
{
    const auto& name = invoke.command;
    const auto& reply = invoke.reply;
    if (name == op::kEventListen || name == op::kEventUnlisten) {
        // Called for its check alone: a bad name throws, and nothing is registered here.
        event_name(invoke);
        reply->json(nullptr);
    } else if (name == op::kEventEmit) {
        // A missing payload is sent on as null.
        m_events->emit(page_event_name(invoke), field(invoke, "payload"));
        reply->json(nullptr);
    } else if (name == op::kEventEmitTo) {
        m_events->emit_to(text_field(invoke, "target"), page_event_name(invoke), field(invoke, "payload"));
        reply->json(nullptr);
    } else if (name == op::kAppName) {
        reply->json(m_context.identity.name);
    } else if (name == op::kAppVersion) {
        reply->json(m_context.identity.version);
    } else if (name == op::kAppIdentifier) {
        reply->json(m_context.identifier);
    } else if (name == op::kWindowWindows) {
        core::Json labels = core::Json::array();
        for (const auto& info : m_windows->list())
            labels.push_back(info.label);
        reply->json(labels);
    } else if (name == op::kWindowClose) {
        // Acts on the calling window, taken from the call and not from its payload. The reply is
        // null even when a close handler keeps the window open.
        request_close(invoke.window_label);
        reply->json(nullptr);
    } else if (name == op::kWindowStartDragging) {
        m_host->begin_move(invoke.window_label);
        reply->json(nullptr);
    } else if (name == op::kOpenUrl || name == op::kRevealItem) {
        auto* opener = facility<UrlOpener>();
        if (!opener)
            throw core::AppError("This program cannot open addresses.");
        bool reveal = name == op::kRevealItem;
        auto target = text_field(invoke, reveal ? "path" : "url");
        if (!reveal && !page_may_open(target))
            throw core::AppError("The address " + target + " may not be opened.");
        // Opening may block, so it leaves the main thread. The task catches its own exceptions
        // because run_on_main has returned by then, and its copy of the reply pointer keeps the
        // channel alive.
        core::blocking_pool().post([opener, reveal, target, reply] {
            try {
                reveal ? opener->reveal(target) : opener->open_url(target);
                reply->json(nullptr);
            } catch (const std::exception& error) {
                reply->error(error.what());
            }
        });
    } else {
        reply->error(not_found_text(name));
    }
}

ApplicationBuilder::ApplicationBuilder(AppContext context)
    : m_context(std::move(context))
    , m_invoke_key(make_invoke_key())
{
}

ApplicationBuilder& ApplicationBuilder::facility(std::unique_ptr<Facility> facility)
{
    m_facilities.push_back(std::move(facility));
    return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(CommandHandler handler, CommandLookup knows)
{
    m_handler = std::move(handler);
    m_knows = std::move(knows);
    return *this;
}

// Moves the collected parts out, so a builder is good for one build.
std::unique_ptr<Application> ApplicationBuilder::build(std::unique_ptr<Host> host)
{
    // Copied first, because the context is moved into the application on the next line.
    auto windows = m_context.windows;
    auto app = std::make_unique<Application>(std::move(m_context), m_invoke_key, std::move(host),
        std::move(m_facilities), std::move(m_setup), std::move(m_handler), std::move(m_knows));
    for (const auto& attributes : windows)
        app->windows().create(attributes);
    return app;
}

}
