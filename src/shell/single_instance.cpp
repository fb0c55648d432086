/*
 * Keeps two copies of the program from working on one library, using a session bus name and a lock
 * on the library folder. start() gives each attempt a fresh Service, whose thread registers the
 * bus objects, claims the name and, once it owns it, runs a main loop; when the name is taken, the
 * command line goes to its owner over the bus instead. Incoming calls become Requests that wait in
 * the Service until serve() supplies the handlers, and are refused after quitting(). The handlers,
 * the queue and the quitting flag are shared between the bus thread and the callers of serve() and
 * quitting(), so one mutex guards them.
 */
#include "shell/single_instance.h"

#include "core/thread_name.h"
#include "platform/folder_lock.h"
#include "platform/process_executable.h"
#include "shell/instance_interface.h"

#include <gio/gio.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tovrenic::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBaseName = "com.tovrenic.desktop";
constexpr const char* kInterface = "com.tovrenic.desktop.Instance";
constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// Sent by on_call() in the copy that is quitting and recognised by hand_over() in the one
// starting, so two different builds understand each other only while this text stays the same.
constexpr const char* kQuittingError = "com.tovrenic.desktop.Instance.Error.Quitting";
// org.freedesktop.DBus.RequestName: do not wait in the queue; the answers.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
// Bounds the claim and hand-over rounds in start(), since the owner can change or leave between
// any two steps.
constexpr int kAttempts = 6;

// Makes "/home/ana/" and "/home/ana" compare and hash alike. The size test keeps the root folder
// "/" from becoming empty.
std::string trimmed_folder(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void say(const std::string& line)
{
    std::fprintf(stderr, "tovrenic: %s\n", line.c_str());
}

// The process that owns `name` on the bus; none when nobody does (any more).
struct Owner {
    int pid { 0 };
    uint32_t uid { 0 };
};

// Asks the bus daemon for the owner's credentials. A failed call, which is also what a name
// without an owner gives, yields nothing. A missing process id stays 0, which runs_this_program()
// rejects.
std::optional<Owner> owner_of(GDBusConnection* bus, const std::string& name)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetConnectionCredentials", g_variant_new("(s)", name.c_str()),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* facts = g_variant_get_child_value(reply, 0);
    Owner owner;
    guint32 value = 0;
    if (g_variant_lookup(facts, "ProcessID", "u", &value))
        owner.pid = int(value);
    if (g_variant_lookup(facts, "UnixUserID", "u", &value))
        owner.uid = value;
    else
        owner.uid = uint32_t(-1);
    g_variant_unref(facts);
    g_variant_unref(reply);
    return owner;
}

// Whether the owner is this program: the same user running the same program file.
bool runs_this_program(const Owner& owner)
{
    if (owner.pid <= 0 || owner.uid != uint32_t(::getuid()))
        return false;
    auto theirs = platform::process_executable(owner.pid);
    auto ours = platform::own_executable();
    return theirs && ours && *theirs == *ours;
}

std::string described(const Owner& owner)
{
    auto program = platform::process_executable(owner.pid);
    return "process " + std::to_string(owner.pid) + (program ? ", " + program->string() : std::string());
}

// What became of a command line offered to the name's owner. Taken and NoAnswer end this start;
// Quitting and Gone lead to another attempt at the name, Quitting after a wait.
enum class HandOver { Taken, Quitting, NoAnswer, Gone };

// Calls Open on the owner's own interface and blocks for at most `wait`. Errors are sorted into
// three kinds: the quitting error by its name, a timeout, and everything else, which counts as the
// owner having gone.
HandOver hand_over(GDBusConnection* bus, const std::string& name, const std::vector<std::string>& arguments,
    std::chrono::milliseconds wait)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& argument : arguments)
        g_variant_builder_add(&list, "s", argument.c_str());
    GError* error = nullptr;
    // No auto start: if the owner leaves just before the call, the bus must not launch a new copy
    // to answer it. g_variant_new consumes the builder, so it is not cleared here.
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), instance_object_path(name).c_str(), kInterface,
        "Open", g_variant_new("(as)", &list), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, gint(wait.count()), nullptr,
        &error);
    if (reply) {
        g_variant_unref(reply);
        return HandOver::Taken;
    }
    // Null when the error arose on this side rather than in a D-Bus reply, hence the test before
    // comparing. The string is a copy that must be freed.
    auto remote = g_dbus_error_get_remote_error(error);
    bool quitting = remote && g_strcmp0(remote, kQuittingError) == 0;
    bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
    g_free(remote);
    g_error_free(error);
    if (quitting)
        return HandOver::Quitting;
    return timed_out ? HandOver::NoAnswer : HandOver::Gone;
}

// Waits until nobody owns `name`, at most `wait`.
void wait_for_name_to_go(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds wait)
{
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline && owner_of(bus, name))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::unique_ptr<platform::FolderLock> take_library(const std::filesystem::path& library, std::chrono::milliseconds wait)
{
    // The lock is tried before the deadline is looked at, so a wait of zero still makes one
    // attempt; after that it is tried about every 100 ms.
    auto deadline = Clock::now() + wait;
    while (true) {
        if (auto lock = platform::FolderLock::try_take(library))
            return lock;
        if (Clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// One thing to run. With `action` set, `arguments` holds just the action's name, and the handler
// is given its front; otherwise it is a whole command line, program first.
struct Request {
    bool action { false };
    std::vector<std::string> arguments;
};

}

// An empty home, or one equal to the account's after trimming, gets the plain name. With no
// account home known, a non-empty home gets a marked name.
std::string instance_bus_name(const std::string& home, const std::optional<std::string>& account_home)
{
    auto folder = trimmed_folder(home);
    if (folder.empty() || (account_home && trimmed_folder(*account_home) == folder))
        return kBaseName;
    // FNV-1a of the folder's path.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : folder) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Sixteen hexadecimal digits, zero-padded, and the terminating null. The mark follows "home_"
    // because an element of a bus name may not begin with a digit, which the hash can.
    char mark[17];
    std::snprintf(mark, sizeof mark, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(kBaseName) + ".home_" + mark;
}

std::string activatable_bus_name()
{
    return kBaseName;
}

// "com.tovrenic.desktop" becomes "/com/tovrenic/desktop". Hyphens turn into underscores because
// D-Bus object paths do not allow them. Both serve_at() and hand_over() use this, so a caller and
// the running copy agree on the path.
std::string instance_object_path(const std::string& name)
{
    std::string path = "/" + name;
    for (auto& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

// The bus side of one claim: connection, private main context, loop and the thread that runs them.
// It owns a reference to each GLib object, and its address is the callback data of the registered
// objects, so it must not move or die before the thread has ended.
struct SingleInstance::Service {
    GDBusConnection* bus { nullptr };
    GMainContext* context { nullptr };
    GMainLoop* loop { nullptr };
    std::vector<guint> registrations;
    std::thread thread;
    std::mutex mutex;
    std::string program { "tovrenic" };
    std::function<bool(std::string_view)> knows_action;
    Opener opener;
    ActionRunner actions;
    bool quitting { false };
    std::vector<Request> waiting;

    // False when the program is quitting.
    bool take(Request request)
    {
        // The handler runs with the mutex held, so it must not call serve() or quitting() on this
        // thread. A request whose handler is not set yet is queued.
        std::lock_guard lock(mutex);
        if (quitting)
            return false;
        if (request.action && actions)
            actions(std::move(request.arguments.front()));
        else if (!request.action && opener)
            opener(std::move(request.arguments));
        else
            waiting.push_back(std::move(request));
        return true;
    }

    static std::vector<std::string> strings_of(GVariant* list)
    {
        std::vector<std::string> strings;
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const gchar* one = nullptr;
        // "&s" lends a pointer into the list without copying, so each string is copied into the
        // vector before the list is released.
        while (g_variant_iter_next(&iter, "&s", &one))
            strings.emplace_back(one);
        return strings;
    }

    // The requests a call makes; an error sentence instead when it asks for what this program
    // does not do.
    std::optional<std::string> requests_of(const gchar* interface, const gchar* method, GVariant* parameters,
        std::vector<Request>& requests)
    {
        GVariant* first = g_variant_n_children(parameters) > 0 ? g_variant_get_child_value(parameters, 0) : nullptr;
        std::optional<std::string> refusal;
        // A later start's command line is passed on as it came, program path included; the scheme
        // check below applies only to the Open of the other interface.
        if (g_strcmp0(interface, kInterface) == 0) {
            requests.push_back({ false, strings_of(first) });
        } else if (g_strcmp0(method, "Activate") == 0) {
            // Activate carries no command line, so a start with the program alone is made up for
            // it.
            requests.push_back({ false, { program } });
        } else if (g_strcmp0(method, "Open") == 0) {
            // Each address becomes a start of its own: two addresses give two requests, both with
            // the program in front.
            for (auto& address : strings_of(first)) {
                if (!address.starts_with("tovrenic://")) {
                    refusal = "Tovrenic opens only tovrenic:// addresses, not " + address + ".";
                    break;
                }
                requests.push_back({ false, { program, std::move(address) } });
            }
        } else {
            // What remains takes the action's name as its first parameter. Without a
            // `knows_action` callback every action is refused.
            std::string action = g_variant_get_string(first, nullptr);
            if (knows_action && knows_action(action))
                requests.push_back({ true, { action } });
            else
                refusal = "Tovrenic has no action named \"" + action + "\".";
        }
        if (first)
            g_variant_unref(first);
        // A call is accepted whole or not at all: if the second of three addresses has another
        // scheme, the first is dropped too and nothing opens.
        if (refusal)
            requests.clear();
        return refusal;
    }

    // Runs on the bus thread; `data` is the Service given at registration. Each path answers the
    // invocation exactly once, as answering also gives up its reference.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* service = static_cast<Service*>(data);
        std::vector<Request> requests;
        if (auto refusal = service->requests_of(interface, method, parameters, requests)) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.NotSupported", refusal->c_str());
            return;
        }
        {
            // Held only for this check and let go before take(), which locks the same
            // non-recursive mutex.
            std::lock_guard lock(service->mutex);
            if (service->quitting) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, kQuittingError, "Tovrenic is quitting; start it again once it has ended.");
                return;
            }
        }
        for (auto& request : requests)
            service->take(std::move(request));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // On the bus thread: serves the object of `name`; false when the bus refuses it.
    bool serve_at(const std::string& name)
    {
        static const GDBusInterfaceVTable table { on_call, nullptr, nullptr, {} };
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInstanceIntrospection, nullptr);
        auto path = instance_object_path(name);
        bool served = true;
        for (int at = 0; at < 2; ++at) {
            // Calls are delivered to the context that is thread-default at this moment, so the bus
            // thread must have pushed its own context first. The first interface in the XML is
            // required; failing to register the second leaves the object served without it.
            auto registration = g_dbus_connection_register_object(
                bus, path.c_str(), node->interfaces[at], &table, this, nullptr, &error);
            if (registration)
                registrations.push_back(registration);
            else if (at == 0)
                served = false;
            g_clear_error(&error);
        }
        g_dbus_node_info_unref(node);
        return served;
    }

    // On the bus thread: serves the object, then asks for the name. Answers the name's answer.
    guint32 claim(const std::string& name)
    {
        // The object comes before the name, so that a caller who sees the name owned finds
        // something to answer it. The bus's own answers start at 1, which leaves 0 free to mean
        // failure.
        if (!serve_at(name))
            return 0;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return 0;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        return answer;
    }

    // Ends the thread before releasing what it uses. When the claim failed the loop never ran, and
    // the stop source simply goes away with the context.
    ~Service()
    {
        if (loop) {
            // The loop is ended from inside: a quit asked before the bus thread began to run it (a
            // program that ends right after claiming its name) would be forgotten, and the thread
            // would serve for ever.
            GSource* stop = g_idle_source_new();
            g_source_set_callback(stop, +[](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            }, loop, nullptr);
            g_source_attach(stop, context);
            g_source_unref(stop);
            if (thread.joinable())
                thread.join();
            g_main_loop_unref(loop);
        }
        if (context)
            g_main_context_unref(context);
        if (bus)
            g_object_unref(bus);
    }
};

std::unique_ptr<SingleInstance> SingleInstance::start(const Options& options)
{
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    // Takes the library lock once the matter of the name is settled. On failure the role becomes
    // Refused and the Service is destroyed, so this copy stops answering calls while it ends.
    auto hold_library = [&]() -> SingleInstance* {
        instance->m_library_lock = take_library(options.library, options.library_wait);
        if (instance->m_library_lock)
            return instance.get();
        say("another copy of Tovrenic works on the library " + options.library.string()
            + " and does not answer this start; this start ends, so that two copies never work on one library.");
        instance->m_role = Role::Refused;
        instance->m_service.reset();
        return instance.get();
    };
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // No session bus: the library's lock alone keeps one copy.
        g_clear_error(&error);
        hold_library();
        return instance;
    }
    // The bus is this copy's own from now on: the process's shared one would end the program when
    // the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    bool said_waiting = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto service = std::make_unique<Service>();
        // The Service keeps its own reference, as its destructor releases one and `bus` is still
        // needed for later attempts.
        service->bus = G_DBUS_CONNECTION(g_object_ref(bus));
        service->context = g_main_context_new();
        service->loop = g_main_loop_new(service->context, FALSE);
        service->knows_action = options.knows_action;
        if (!options.arguments.empty())
            service->program = options.arguments.front();
        std::promise<guint32> answered;
        auto answer = answered.get_future();
        auto* raw = service.get();
        service->thread = std::thread([raw, name = options.name, also = options.also_name, &answered] {
            core::set_current_thread_name("single-instance");
            g_main_context_push_thread_default(raw->context);
            auto result = raw->claim(name);
            // The second name is asked for only once the first is owned. Failing to get it is
            // reported but does not change the result.
            if ((result == kPrimaryOwner || result == kAlreadyOwner) && !also.empty() && also != name) {
                auto also_answer = raw->claim(also);
                if (also_answer != kPrimaryOwner && also_answer != kAlreadyOwner)
                    say("the name " + also + " the session bus started this copy for is not free; calls to it do not reach this copy.");
            }
            // Set after both claims, so start() does not go on until both names are settled.
            // Setting it before the loop runs is essential, because the loop blocks until the
            // Service is destroyed.
            answered.set_value(result);
            if (result == kPrimaryOwner || result == kAlreadyOwner)
                g_main_loop_run(raw->loop);
            for (auto registration : raw->registrations) {
                if (registration)
                    g_dbus_connection_unregister_object(raw->bus, registration);
            }
            g_main_context_pop_thread_default(raw->context);
        });
        auto result = answer.get();
        // A result of 0 is treated like ownership: the copy runs without its name and relies on
        // the library lock.
        if (result == kPrimaryOwner || result == kAlreadyOwner || result == 0) {
            if (result == 0)
                say("the session bus did not give this program its name; it runs on its own.");
            instance->m_service = std::move(service);
            hold_library();
            break;
        }
        // Joins the thread, which unregisters its objects. They sit on the shared connection, so
        // leaving them would make the next attempt's registration at the same path fail.
        service.reset();
        auto owner = owner_of(bus, options.name);
        // The owner left between the claim and this question, so the name may be free now.
        if (!owner)
            continue;
        if (!runs_this_program(*owner)) {
            say("another program (" + described(*owner) + ") holds the name " + options.name
                + " on the session bus; Tovrenic starts without it, and later starts cannot reach this copy.");
            hold_library();
            break;
        }
        auto handed = hand_over(bus, options.name, options.arguments, options.answer_wait);
        if (handed == HandOver::Taken) {
            instance->m_role = Role::HandedOver;
            break;
        }
        // An owner that is alive but silent may still be using the library, so this start gives up
        // rather than trying again.
        if (handed == HandOver::NoAnswer) {
            say("the running copy of Tovrenic (process " + std::to_string(owner->pid)
                + ") does not answer; this start ends, so that two copies never work on one library.");
            instance->m_role = Role::Refused;
            break;
        }
        if (handed == HandOver::Quitting) {
            if (!said_waiting)
                say("the running copy of Tovrenic is quitting; this start waits for it to end.");
            // Keeps the notice to one line even when several attempts meet a copy that is
            // quitting.
            said_waiting = true;
            wait_for_name_to_go(bus, options.name, options.quit_wait);
        }
        // Reached after Quitting or Gone. With six attempts this is true at attempt 5, where no
        // further round follows.
        if (attempt + 1 == kAttempts) {
            say("the running copy of Tovrenic neither took this start nor ended; this start ends.");
            instance->m_role = Role::Refused;
        }
    }
    g_object_unref(bus);
    return instance;
}

// Defined here because the header only declares Service and FolderLock, and unique_ptr needs the
// complete types to delete them.
SingleInstance::~SingleInstance() = default;

// Does nothing without a Service, as when there is no session bus or the start was handed over.
// Requests that came earlier run here, on the caller's thread and in order of arrival; holding the
// mutex keeps a new call from overtaking them.
void SingleInstance::serve(Opener opener, ActionRunner actions)
{
    if (!m_service)
        return;
    std::lock_guard lock(m_service->mutex);
    m_service->opener = std::move(opener);
    m_service->actions = std::move(actions);
    // With either handler missing the queue is kept for a later call, since it may hold requests
    // of both kinds.
    if (!m_service->opener || !m_service->actions)
        return;
    for (auto& request : m_service->waiting) {
        if (request.action)
            m_service->actions(std::move(request.arguments.front()));
        else
            m_service->opener(std::move(request.arguments));
    }
    m_service->waiting.clear();
}

// Requests still queued are dropped, and the flag is never cleared. Emptying the handlers under
// the mutex means that none is running, or can start, once this returns.
void SingleInstance::quitting()
{
    if (!m_service)
        return;
    std::lock_guard lock(m_service->mutex);
    m_service->quitting = true;
    m_service->opener = {};
    m_service->actions = {};
    m_service->waiting.clear();
}

}
