/*
 * Answers requests on the custom scheme and script messages from web pages. serve splits requests
 * by path: those under /ipc/ become a Call in serve_call, the rest are looked up as assets in
 * serve_page. handle_script_message builds the same kind of Call from a JavaScript object. Both
 * give it to dispatch, which hands it to the application and posts the answer back to the main
 * thread, where the request or reply object kept alive until then is finished and released.
 */
#include "framework/hosts/desktop/scheme_server.h"

#include "core/encoding.h"
#include "core/strict_json.h"
#include "framework/application.h"
#include "framework/hosts/desktop/asset_server.h"
#include "framework/hosts/desktop/request_body.h"
#include "framework/operations.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace tovrenic::framework {

namespace {

constexpr std::string_view kScheme = "tovrenic";
constexpr std::string_view kRefusedSender = "The call was refused: it did not come from this program's own page.";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names are stored in lower case so that lookups such as "x-invoke-key" match whatever case
// the sender used. The cast to unsigned char is needed because tolower is undefined for negative
// values.
std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The stream stays the caller's to release; the response holds its own reference to it.
void finish_stream(WebKitURISchemeRequest* request, int status, const std::string& type, GInputStream* stream,
    gint64 length, const HeaderList& headers)
{
    auto* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The header list replaces the response's headers, the content type among them.
    SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(fields, "Content-Type", type.c_str());
    for (const auto& [name, value] : headers)
        soup_message_headers_append(fields, name.c_str(), value.c_str());
    // The response takes ownership of the header list, so it is not freed here.
    webkit_uri_scheme_response_set_http_headers(response, fields);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// g_bytes_new copies the data, so callers may pass buffers that end with their own scope.
void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& type, const void* data, size_t size,
    HeaderList headers = {})
{
    GBytes* bytes = g_bytes_new(data, size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    headers.emplace_back("Cache-Control", "no-store");
    finish_stream(request, status, type, stream, static_cast<gint64>(size), headers);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The message goes out as a JSON string, quotes included, so a page can parse a refusal the same
// way as a JSON result.
void finish_error(WebKitURISchemeRequest* request, int status, std::string_view message)
{
    auto body = core::to_compact_json(core::Json(std::string(message)));
    finish_bytes(request, status, "application/json", body.data(), body.size());
}

// Each kind of reply has its own status and type, which is how the page tells them apart: JSON and
// raw bytes are 200 with different content types, an error is 400.
void finish_reply(WebKitURISchemeRequest* request, const InvokeResponse& reply)
{
    if (auto* json = std::get_if<core::Json>(&reply)) {
        auto body = core::to_compact_json(*json);
        return finish_bytes(request, 200, "application/json", body.data(), body.size());
    }
    if (auto* bytes = std::get_if<Bytes>(&reply))
        return finish_bytes(request, 200, "application/octet-stream", bytes->data(), bytes->size());
    finish_error(request, 400, std::get<InvokeError>(reply).message);
}

Headers request_headers(WebKitURISchemeRequest* request)
{
    Headers headers;
    SoupMessageHeaders* fields = webkit_uri_scheme_request_get_http_headers(request);
    if (!fields)
        return headers;
    // When a header name occurs more than once, in whatever case, the last value wins.
    soup_message_headers_foreach(
        fields,
        [](const char* name, const char* value, gpointer data) {
            static_cast<Headers*>(data)->insert_or_assign(lower(name), value);
        },
        &headers);
    return headers;
}

// The body stream comes with a reference of its own, released here whether or not the read
// succeeded. A request without a body gives empty bytes, not a failure.
std::optional<Bytes> request_body(WebKitURISchemeRequest* request)
{
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    auto body = read_request_body(stream);
    if (stream)
        g_object_unref(stream);
    return body;
}

// Hands a call to the application; `answer` runs once on the main thread with the reply.
void dispatch(NativeWindow& window, Call call, std::function<void(const InvokeResponse&)> answer)
{
    // The reply may come after the window is gone, so the callback keeps the instance number and
    // looks the window up again instead of holding on to the NativeWindow. The instance also tells
    // this window from a later one under the same label.
    auto* state = window.host;
    auto instance = window.applied.instance;
    std::optional<std::string> listened;
    // A listen call's event name is taken out now, because the call is moved away below.
    if (call.command == op::kEventListen && call.payload.is_json() && call.payload.json().is_object()) {
        auto event = call.payload.json().find("event");
        if (event != call.payload.json().end() && event->is_string())
            listened = event->get<std::string>();
    }
    call.reply = [state, instance, listened, answer = std::move(answer)](InvokeResponse reply) {
        // std::function needs a callable that can be copied; the shared pointer lets the copies
        // share one reply instead of duplicating its bytes.
        auto shared = std::make_shared<InvokeResponse>(std::move(reply));
        state->post([state, instance, listened, answer, shared] {
            // An event counts as listened to only once the application has accepted the call, and
            // it is recorded before the page gets its answer.
            if (listened && !std::holds_alternative<InvokeError>(*shared)) {
                if (auto* native = state->find(instance))
                    native->listening.insert(*listened);
            }
            answer(*shared);
        });
    };
    state->app->handle_call(std::move(call));
}

void serve_call(NativeWindow* window, WebKitURISchemeRequest* request, std::string_view encoded_command)
{
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    auto headers = request_headers(request);
    auto origin = headers.find("origin");
    // The sender is checked before the body is read. The view must be showing a page of the
    // program's own, and an Origin header, when there is one, must be exactly kDesktopOrigin; a
    // request without that header is judged by the view's page alone.
    if (!window || !page || !is_own_page(page) || (origin != headers.end() && origin->second != kDesktopOrigin))
        return finish_error(request, 403, kRefusedSender);
    if (std::strcmp(webkit_uri_scheme_request_get_http_method(request), "POST") != 0)
        return finish_error(request, 405, "Calls are sent with POST.");
    auto command = core::percent_decode(encoded_command);
    if (!command)
        return finish_error(request, 400, "The command name is not readable.");
    auto read = request_body(request);
    if (!read)
        return finish_error(request, 400, "The call's data could not be read to its end.");
    auto body = std::move(*read);
    Payload payload;
    auto type = headers.find("content-type");
    // The prefix match lets parameters follow the type. A body of another type is read as JSON
    // whatever type it declares, and an empty one leaves the default payload.
    if (type != headers.end() && type->second.starts_with("application/octet-stream")) {
        payload = Payload(std::move(body));
    } else if (!body.empty()) {
        auto parsed = read_call_arguments(
            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        if (auto* refusal = std::get_if<std::string>(&parsed))
            return finish_error(request, 400, *refusal);
        payload = Payload(std::get<core::Json>(std::move(parsed)));
    }
    Call call;
    call.command = *command;
    call.payload = std::move(payload);
    call.window_label = window->applied.label;
    call.origin = CallOrigin { true, {} };
    // The key has to be copied out before the header map is moved into the call below.
    if (auto key = headers.find("x-invoke-key"); key != headers.end())
        call.invoke_key = key->second;
    call.headers = std::move(headers);
    // The reply can come after this function has returned, so the request gets an extra reference,
    // which the callback drops once it has finished the request.
    g_object_ref(request);
    dispatch(*window, std::move(call), [request](const InvokeResponse& reply) {
        finish_reply(request, reply);
        g_object_unref(request);
    });
}

void serve_page(DesktopHost::State& state, WebKitURISchemeRequest* request, const std::string& path)
{
    ServedAsset asset;
    // An asset that cannot be served is reported by an exception, whose text becomes the 404
    // message.
    try {
        asset = state.app->context().assets->serve(path);
    } catch (const std::exception& error) {
        return finish_error(request, 404, error.what());
    }
    HeaderList headers;
    // The policy is given the loopback asset server's origin, since local files come from there
    // and not from this scheme.
    if (state.app->context().security.content_policy)
        headers.emplace_back(
            "Content-Security-Policy", state.app->content_policy().header_value({ state.assets->origin() }));
    // Text gets its encoding spelled out: "text/html" becomes "text/html; charset=utf-8", while
    // "image/png" stays as it is.
    auto type = asset.mime_type;
    if (type.starts_with("text/") || type == "application/json")
        type += "; charset=utf-8";
    finish_bytes(request, 200, type, asset.bytes.data(), asset.bytes.size(), headers);
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    auto& state = *static_cast<DesktopHost::State*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    // The handler receives every address of the scheme, so other hosts under it are turned away
    // here, as is any request while no application is attached.
    if (!is_own_page(uri) || !state.app)
        return finish_error(request, 404, "There is nothing at this address.");
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    // The prefix is five characters long, so "/ipc/open" passes on "open". The window is found
    // from the view that made the request, not from anything the request says.
    if (path.starts_with("/ipc/"))
        return serve_call(view ? native_window_of(view) : nullptr, request, std::string_view(path).substr(5));
    serve_page(state, request, path);
}

// The reply a remote page's bridge reads: { ok: <reply> } or { error: <text> }.
JSCValue* script_reply(JSCContext* context, const InvokeResponse& reply)
{
    // The result is a new reference that the caller must release. JSON replies are wrapped as text
    // first and parsed by the engine in one go.
    if (auto* json = std::get_if<core::Json>(&reply)) {
        auto text = core::to_compact_json(core::Json { { "ok", *json } });
        return jsc_value_new_from_json(context, text.c_str());
    }
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    if (auto* bytes = std::get_if<Bytes>(&reply)) {
        // The array buffer uses the memory it is given without copying it, and the reply does not
        // live as long as the script value. The buffer therefore gets its own copy, which g_free
        // releases with it.
        void* copy = g_memdup2(bytes->data(), bytes->size());
        JSCValue* buffer = jsc_value_new_array_buffer(context, copy, bytes->size(), g_free, copy);
        jsc_value_object_set_property(object, "ok", buffer);
        g_object_unref(buffer);
        return object;
    }
    JSCValue* text = jsc_value_new_string(context, std::get<InvokeError>(reply).message.c_str());
    jsc_value_object_set_property(object, "error", text);
    g_object_unref(text);
    return object;
}

// A missing or undefined property gives no value. JavaScript null is not undefined, so it goes
// through the parser as the text "null".
std::optional<core::Json> json_property(JSCValue* object, const char* name)
{
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<core::Json> json;
    if (value && !jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) {
            json = core::parse_json_value(text);
            g_free(text);
        }
    }
    if (value)
        g_object_unref(value);
    return json;
}

}

bool is_own_page(std::string_view url)
{
    return url.starts_with(kDesktopOrigin) && url.size() > kDesktopOrigin.size() && url[kDesktopOrigin.size()] == '/';
}

void register_scheme(DesktopHost::State& state)
{
    // The state is passed as a raw pointer with no destroy callback, so it must outlive the
    // requests this context serves.
    webkit_web_context_register_uri_scheme(state.context, std::string(kScheme).c_str(), serve, &state, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

void handle_script_message(NativeWindow& window, JSCValue* message, WebKitScriptMessageReply* reply)
{
    const char* page = webkit_web_view_get_uri(window.view);
    JSCContext* context = jsc_value_get_context(message);
    auto refuse = [&](std::string_view text) {
        JSCValue* answer = script_reply(context, InvokeError { std::string(text) });
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
    };
    bool local = page && is_own_page(page);
    // The origin comes from the address the view shows, not from the message. A local page carries
    // no address; a remote one carries its full address for page_gets_bridge to judge.
    CallOrigin origin { local, local || !page ? "" : page };
    if (!page || !window.host->app->page_gets_bridge(window.applied.label, origin) || !jsc_value_is_object(message))
        return refuse(kRefusedSender);
    auto command = json_property(message, "command");
    auto headers_json = json_property(message, "headers");
    if (!command || !command->is_string())
        return refuse("The call names no command.");
    Call call;
    call.command = command->get<std::string>();
    if (headers_json && headers_json->is_object()) {
        for (const auto& [name, value] : headers_json->items()) {
            // Header values that are not strings are left out without refusing the call.
            if (value.is_string())
                call.headers[lower(name)] = value.get<std::string>();
        }
    }
    if (auto key = call.headers.find("x-invoke-key"); key != call.headers.end())
        call.invoke_key = key->second;
    JSCValue* payload = jsc_value_object_get_property(message, "payload");
    // An ArrayBuffer is copied, because its memory belongs to the script engine. Other values
    // travel as JSON, and an undefined payload leaves the call with the default one.
    if (payload && jsc_value_is_array_buffer(payload)) {
        gsize size = 0;
        auto* data = static_cast<uint8_t*>(jsc_value_array_buffer_get_data(payload, &size));
        call.payload = Payload(Bytes(data, data + size));
    } else if (auto json = json_property(message, "payload")) {
        call.payload = Payload(std::move(*json));
    }
    if (payload)
        g_object_unref(payload);
    call.window_label = window.applied.label;
    call.origin = origin;
    // Both objects must last until the reply, which may come after this handler has returned. The
    // callback releases the context last, since the answer is created in it.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    dispatch(window, std::move(call), [context, reply](const InvokeResponse& response) {
        JSCValue* answer = script_reply(context, response);
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
}

}
