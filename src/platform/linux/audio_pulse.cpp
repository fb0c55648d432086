/*
 * Records audio and lists microphones through PulseAudio's asynchronous API, driven so that it
 * looks synchronous: a Connection owns a main loop that runs only while the calling thread waits
 * or dispatches. Opening a stream connects, picks a source by name and hands the connection over
 * to the stream, whose deliver() has to be called repeatedly to move audio into the queue.
 * Failures travel as PulseFailure until in_context turns them into core::AppError; the microphone
 * listing instead swallows them and returns what it has.
 */
#include "platform/linux/audio_pulse.h"

#include "core/app_error.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace tovrenic::platform::pulse {

namespace {

using Clock = std::chrono::steady_clock;

// Limits a single wait, not a whole request. Opening the default microphone waits four times
// (connect, server defaults, source lookup, stream start), so it can take about 32 seconds at
// worst.
constexpr auto kServerWait = std::chrono::seconds(8);
// All the waits of one microphone listing together: the bar asks for it whenever it is shown.
constexpr auto kListingWait = std::chrono::seconds(1);
// The longest sleep of one loop round, so the stop flag and the deadline are looked at about every
// 10 ms even when the server is silent.
constexpr int kLoopWaitMicroseconds = 10'000;
// The server converts the device's own format to this one, which lets deliver() read the received
// bytes directly as floats.
constexpr pa_sample_spec kSampleSpec { PA_SAMPLE_FLOAT32LE, kAudioSampleRate, kAudioChannels };
// One second of buffering on the server, handed over in 10 ms fragments.
constexpr uint32_t kBufferBytes = kAudioSampleRate * kAudioChannels * sizeof(float);
constexpr uint32_t kFragmentBytes = kBufferBytes / 100;

// A failed request, with the server's own words for it.
struct PulseFailure {
    int code;
    std::string reason() const { return pa_strerror(code); }
};

struct LoopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};

// Unref gives up only this owner's reference; disconnecting first ends the session even if another
// reference remains.
struct ContextDeleter {
    void operator()(pa_context* context) const
    {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

struct StreamDeleter {
    void operator()(pa_stream* stream) const
    {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

// One connection to the sound server with its own main loop, driven by the thread that made it.
class Connection {
public:
    // `stop`, when given, ends every wait as soon as it is set; `budget`, when given, is the time
    // that all the waits of the connection, its own start included, may take together.
    explicit Connection(const std::atomic<bool>* stop, std::optional<Clock::duration> budget = std::nullopt)
        : m_stop(stop)
        , m_end(budget ? std::optional(Clock::now() + *budget) : std::nullopt)
        , m_loop(pa_mainloop_new())
    {
        if (!m_loop)
            throw PulseFailure { PA_ERR_INTERNAL };
        m_context.reset(pa_context_new(pa_mainloop_get_api(m_loop.get()), "Tovrenic Desktop"));
        if (!m_context)
            throw PulseFailure { PA_ERR_INTERNAL };
        if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw failure();
        // Connecting goes through several states. Waiting for a bad state as well as for READY
        // makes a refused connection end at once instead of at the deadline; the check below tells
        // the two apart.
        wait_until([&] {
            auto state = pa_context_get_state(m_context.get());
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (pa_context_get_state(m_context.get()) != PA_CONTEXT_READY)
            throw failure();
    }

    pa_context* context() const { return m_context.get(); }
    // The context keeps only its latest error, so call this straight after the failing call,
    // before another request replaces it.
    PulseFailure failure() const { return { pa_context_errno(m_context.get()) }; }

    // Runs the main loop on the calling thread until done() holds. The condition is tested first,
    // so one that already holds returns without a loop round, even when the stop flag is set or
    // the time is up.
    template<typename Predicate> void wait_until(Predicate done)
    {
        auto deadline = Clock::now() + kServerWait;
        // The earlier limit wins. With a budget of 1 second, a wait that begins 0.7 seconds after
        // construction gets the remaining 0.3 seconds, not 8.
        if (m_end)
            deadline = std::min(deadline, *m_end);
        while (!done()) {
            // A stop request is reported with the same code as a timeout, so callers cannot tell
            // them apart by the failure.
            if ((m_stop && m_stop->load()) || Clock::now() > deadline)
                throw PulseFailure { PA_ERR_TIMEOUT };
            // One loop round in its three required steps: prepare sets the sleep limit, poll
            // sleeps, dispatch handles what arrived. They are called separately because
            // pa_mainloop_iterate can only block without limit or not at all.
            if (pa_mainloop_prepare(m_loop.get(), kLoopWaitMicroseconds) < 0 || pa_mainloop_poll(m_loop.get()) < 0
                || pa_mainloop_dispatch(m_loop.get()) < 0)
                throw PulseFailure { PA_ERR_INTERNAL };
        }
    }

    // Waits until the request's callbacks have run.
    void run(pa_operation* operation)
    {
        // A null operation means that the request was not even sent; the context holds the reason.
        if (!operation)
            throw failure();
        try {
            // Leaving the RUNNING state does not mean success, since an operation is also
            // cancelled when the connection breaks. Callers therefore inspect what their callback
            // stored.
            wait_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        } catch (const PulseFailure&) {
            // The callbacks write to local variables of the caller, which may be gone after the
            // throw. Cancelling keeps a later loop round on the same connection from running them.
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            throw;
        }
        pa_operation_unref(operation);
    }

    // Handles what the server has sent, without waiting for more.
    void dispatch_pending()
    {
        // The call returns the number of events handled, so zero or an error ends the loop. The
        // limit of 64 rounds keeps a steady flow of events from holding the caller here.
        for (int round = 0; round < 64 && pa_mainloop_iterate(m_loop.get(), 0, nullptr) > 0; ++round) { }
    }

private:
    // Not owned. It is read only in wait_until, so an opened stream no longer looks at it when
    // delivering.
    const std::atomic<bool>* m_stop;
    std::optional<Clock::time_point> m_end;
    // Must stay declared before m_context: members are destroyed in reverse order, and the context
    // needs its loop while it disconnects.
    std::unique_ptr<pa_mainloop, LoopDeleter> m_loop;
    std::unique_ptr<pa_context, ContextDeleter> m_context;
};

// Runs a step and rewords its PulseFailure as "context: reason". Other exceptions, such as an
// AppError thrown inside the step, pass through unchanged.
template<typename Step> auto in_context(const char* context, Step step)
{
    try {
        return step();
    } catch (const PulseFailure& failure) {
        throw core::AppError(std::string(context) + ": " + failure.reason());
    }
}

struct ServerDefaults {
    std::string source;
    std::string sink;
};

// Fetches the names of the default devices. An empty name means that the server has no such
// default; a request that yields no information at all throws.
ServerDefaults server_defaults(Connection& connection)
{
    std::optional<ServerDefaults> defaults;
    auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
        if (!info)
            return;
        auto& defaults = *static_cast<std::optional<ServerDefaults>*>(data);
        // The strings belong to the library and last only for the callback, so they are copied
        // here.
        defaults = ServerDefaults {
            info->default_source_name ? info->default_source_name : "",
            info->default_sink_name ? info->default_sink_name : "",
        };
    };
    connection.run(pa_context_get_server_info(connection.context(), on_info, &defaults));
    if (!defaults)
        throw connection.failure();
    return *defaults;
}

// A failure is stored rather than thrown, so that choose_source can tell a missing device from
// other errors.
struct SourceLookup {
    std::optional<PulseFailure> failure;
    bool is_monitor { false };
};

SourceLookup look_up_source(Connection& connection, const std::string& name)
{
    SourceLookup lookup;
    auto on_info = [](pa_context* context, const pa_source_info* info, int end, void* data) {
        auto& lookup = *static_cast<SourceLookup*>(data);
        // The callback runs once with the source and `end` at 0, then once more with a positive
        // `end` and no info. A negative `end` reports a failed lookup.
        if (end < 0)
            lookup.failure = PulseFailure { pa_context_errno(context) };
        else if (info)
            lookup.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    };
    connection.run(pa_context_get_source_info_by_name(connection.context(), name.c_str(), on_info, &lookup));
    return lookup;
}

struct SinkLookup {
    std::optional<PulseFailure> failure;
    // The source that carries what the sink plays; it stays empty if the sink has none.
    std::string monitor;
};

SinkLookup look_up_sink(Connection& connection, const std::string& name)
{
    SinkLookup lookup;
    auto on_info = [](pa_context* context, const pa_sink_info* info, int end, void* data) {
        auto& lookup = *static_cast<SinkLookup*>(data);
        if (end < 0)
            lookup.failure = PulseFailure { pa_context_errno(context) };
        else if (info && info->monitor_source_name)
            lookup.monitor = info->monitor_source_name;
    };
    connection.run(pa_context_get_sink_info_by_name(connection.context(), name.c_str(), on_info, &lookup));
    return lookup;
}

// The source a capture reads from; nothing when the computer has no device of that kind.
std::optional<std::string> choose_source(Connection& connection, const AudioSource& source)
{
    // A microphone chosen by id is used or refused with an error, without falling back to the
    // default. An empty id takes the default path below.
    if (source.kind == AudioSource::Kind::Microphone && !source.microphone_id.empty()) {
        auto lookup = in_context(
            "That microphone is unavailable", [&] { return look_up_source(connection, source.microphone_id); });
        if (lookup.failure)
            throw core::AppError("That microphone is unavailable: " + lookup.failure->reason());
        // A monitor source carries the sound being played, so recording it as a microphone would
        // capture the wrong thing.
        if (lookup.is_monitor)
            throw core::AppError("That microphone is unavailable: Not a microphone");
        return source.microphone_id;
    }

    // The return type is spelled out because the branches return both std::nullopt and strings,
    // from which it could not be deduced.
    return in_context("Could not open the audio device", [&]() -> std::optional<std::string> {
        auto defaults = server_defaults(connection);
        if (source.kind == AudioSource::Kind::SystemAudio) {
            if (defaults.sink.empty())
                return std::nullopt;
            auto sink = look_up_sink(connection, defaults.sink);
            // PA_ERR_NOENTITY means that the default names a device that does not exist. That
            // counts as having no device, so open_stream returns null; other failures are thrown.
            if (sink.failure && sink.failure->code != PA_ERR_NOENTITY)
                throw *sink.failure;
            if (sink.failure || sink.monitor.empty())
                return std::nullopt;
            return sink.monitor;
        }
        if (defaults.source.empty())
            return std::nullopt;
        auto microphone = look_up_source(connection, defaults.source);
        if (microphone.failure && microphone.failure->code != PA_ERR_NOENTITY)
            throw *microphone.failure;
        // The server may offer a monitor as its default source when there is no real microphone,
        // so this too counts as none.
        if (microphone.failure || microphone.is_monitor)
            return std::nullopt;
        return defaults.source;
    });
}

// A recording stream that owns its connection. The constructor waits until the stream is ready,
// while deliver() takes only what has already arrived.
class PulseStream final : public AudioStream {
public:
    PulseStream(std::unique_ptr<Connection> connection, const std::string& device, const char* name)
        : m_connection(std::move(connection))
    {
        pa_channel_map stereo;
        // This map has two channels, and pa_stream_new rejects a map that does not match the
        // sample spec, so kAudioChannels has to be 2.
        pa_channel_map_init_stereo(&stereo);
        m_stream.reset(pa_stream_new(m_connection->context(), name, &kSampleSpec, &stereo));
        if (!m_stream)
            throw m_connection->failure();
        pa_buffer_attr buffering {};
        buffering.maxlength = kBufferBytes;
        // These three apply to playback only; the all-ones value leaves them to the server.
        buffering.tlength = buffering.prebuf = buffering.minreq = static_cast<uint32_t>(-1);
        buffering.fragsize = kFragmentBytes;
        // ADJUST_LATENCY asks the server to fit the device's latency to the fragment size, and
        // DONT_MOVE ties the stream to the source chosen above.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream.get(), device.c_str(), &buffering, flags) < 0)
            throw m_connection->failure();
        m_connection->wait_until([&] {
            auto state = pa_stream_get_state(m_stream.get());
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (pa_stream_get_state(m_stream.get()) != PA_STREAM_READY)
            throw m_connection->failure();
    }

    void deliver(AudioQueue& queue) override
    {
        m_connection->dispatch_pending();
        while (pa_stream_get_state(m_stream.get()) == PA_STREAM_READY) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Zero bytes means that the buffer is empty, and then pa_stream_drop must not be
            // called.
            if (pa_stream_peek(m_stream.get(), &data, &bytes) < 0 || bytes == 0)
                return;
            // Bytes without data mark a hole in the recording. Silence of equal length keeps later
            // audio in its place: 800 bytes become 200 samples, counted over both channels.
            if (data)
                push_audio_samples(queue, static_cast<const float*>(data), bytes / sizeof(float));
            else
                push_audio_silence(queue, bytes / sizeof(float));
            // Releases the fragment and invalidates `data`, so it has to follow the push.
            pa_stream_drop(m_stream.get());
        }
    }

private:
    // Declared before m_stream so that the stream is destroyed first, while its context and loop
    // still exist.
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<pa_stream, StreamDeleter> m_stream;
};

}

// Returns null when there is no device of the requested kind and throws AppError for failures.
std::unique_ptr<AudioStream> PulseAudioSystem::open_stream(const AudioSource& source, const std::atomic<bool>& stop)
{
    auto connection
        = in_context("The sound server is not available", [&] { return std::make_unique<Connection>(&stop); });
    auto device = choose_source(*connection, source);
    if (!device)
        return nullptr;
    auto name = source.kind == AudioSource::Kind::SystemAudio ? "System audio" : "Microphone";
    // If the constructor throws, the connection is destroyed with it. The message can still be
    // built, because PulseFailure carries only the code.
    return in_context("Could not start audio capture",
        [&] { return std::make_unique<PulseStream>(std::move(connection), *device, name); });
}

std::vector<MicrophoneEntry> PulseAudioSystem::microphones()
{
    struct Listing {
        std::string default_source;
        std::vector<MicrophoneEntry> entries;
    } listing;
    auto on_source = [](pa_context*, const pa_source_info* info, int end, void* data) {
        if (end != 0 || !info || !info->name || !*info->name)
            return;
        // Leaves out monitors, which record playback.
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return;
        // Drops only sources whose port is known to be unplugged; those with unknown availability
        // or no active port stay listed.
        if (info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO)
            return;
        auto& listing = *static_cast<Listing*>(data);
        std::string id = info->name;
        listing.entries.push_back({ id, info->description ? info->description : "",
            !listing.default_source.empty() && id == listing.default_source });
    };
    try {
        Connection connection(nullptr, kListingWait);
        // Without the default's name the list is still useful, so this failure only leaves every
        // entry unmarked.
        try {
            listing.default_source = server_defaults(connection).source;
        } catch (const PulseFailure&) {
        }
        // If this fails or the time runs out, the entries gathered so far are returned, possibly
        // none.
        connection.run(pa_context_get_source_info_list(connection.context(), on_source, &listing));
    } catch (const PulseFailure&) {
    }
    return listing.entries;
}

}
