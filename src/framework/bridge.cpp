/*
 * Builds the script that gives a page its way to call the program and to receive events. The
 * script is a fixed template with markers, and bridge_script fills them with the operation names
 * and one window's settings as a JSON object. In the page, calls travel by fetch or, when a
 * message handler is configured, through that handler. Events arrive from an event stream or by
 * the host calling __deliver, and both ways end in the same deliver function.
 */
#include "framework/bridge.h"

#include "core/json.h"
#include "framework/operations.h"

namespace tovrenic::framework {

namespace {

// listen asks the program first and registers the handler only after it agrees, so a refused call
// leaves nothing behind. The entry for an event name stays in handlers after its last listener is
// gone; follow therefore runs once per name, and a later listen does not cause double delivery.
// deliver walks a copy of the listeners, so a handler may add or remove some meanwhile. A listener
// without a target hears every event of that name, one with a target only matching ones; the
// stream carries the target as the message id, with "*" for none.
constexpr std::string_view kBridgeSource = R"js((() => {
  "use strict";
  if (window.top !== window || window.__TOVRENIC__) return;
  const config = __CONFIG__;
  const handlers = new Map();
  let source = null;
  let nextId = 1;

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value) || value instanceof Blob;
  const bodyOf = (value) => ArrayBuffer.isView(value)
    ? value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength)
    : value;

  // Hosts that percent-decode header values once get "%" as "%25", so every value arrives as written.
  const headerValue = (value) => config.escapePercent ? String(value).replace(/%/g, "%25") : String(value);

  async function invoke(name, payload, options) {
    const headers = { "x-invoke-key": headerValue(config.key) };
    for (const [header, value] of Object.entries((options && options.headers) || {}))
      headers[header.toLowerCase()] = headerValue(value);
    let body;
    if (isBytes(payload)) {
      headers["content-type"] = "application/octet-stream";
      body = bodyOf(payload);
    } else {
      headers["content-type"] = "application/json";
      body = JSON.stringify(payload === undefined ? {} : payload);
    }
    if (config.messageHandler) return post(name, payload, headers);
    let response;
    try {
      response = await fetch(config.ipcBase + encodeURIComponent(name), { method: "POST", headers, body, cache: "no-store" });
    } catch (error) {
      throw "The program did not answer: " + (error && error.message ? error.message : String(error));
    }
    const type = response.headers.get("content-type") || "";
    if (response.ok)
      return type.startsWith("application/octet-stream") ? response.arrayBuffer() : response.json();
    let message;
    try { message = await response.json(); } catch (_) { message = response.statusText; }
    throw typeof message === "string" ? message : JSON.stringify(message);
  }

  // The handler answers { ok } with the JSON or bytes reply, or { error } with its text.
  async function post(name, payload, headers) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[config.messageHandler];
    if (!handler) throw "The program did not answer: it offers no message handler here.";
    delete headers["content-type"];
    let body = payload === undefined ? {} : payload;
    if (body instanceof Blob) body = await body.arrayBuffer();
    else if (isBytes(body)) body = bodyOf(body);
    const reply = await handler.postMessage({ command: name, payload: body, raw: body instanceof ArrayBuffer, headers });
    if (reply && Object.prototype.hasOwnProperty.call(reply, "error")) throw reply.error;
    return reply ? reply.ok : null;
  }

  function deliver(event, payload, target) {
    const listening = handlers.get(event);
    if (!listening) return;
    for (const entry of [...listening.values()]) {
      if (entry.target !== undefined && entry.target !== target) continue;
      try { entry.handler({ event, payload, target }); } catch (error) { console.error(error); }
    }
  }

  function follow(event) {
    if (!config.eventsUrl) return;
    if (!source) source = new EventSource(config.eventsUrl);
    source.addEventListener(event, (message) => {
      let payload = null;
      try { payload = JSON.parse(message.data); } catch (_) { return; }
      deliver(event, payload, message.lastEventId === "*" ? undefined : message.lastEventId);
    });
  }

  async function listen(event, handler, options) {
    const target = options && options.target !== undefined
      ? (typeof options.target === "string" ? options.target : options.target.label)
      : undefined;
    await invoke("__LISTEN__", { event, target: target === undefined ? null : target });
    if (!handlers.has(event)) {
      handlers.set(event, new Map());
      follow(event);
    }
    const id = nextId++;
    handlers.get(event).set(id, { handler, target });
    return () => {
      const listening = handlers.get(event);
      if (listening) listening.delete(id);
      invoke("__UNLISTEN__", { event }).catch(() => {});
    };
  }

  const emit = (event, payload) => invoke("__EMIT__", { event, payload: payload === undefined ? null : payload });
  const emitTo = (label, event, payload) =>
    invoke("__EMIT_TO__", { target: label, event, payload: payload === undefined ? null : payload });
  const convertFileSrc = (path) => config.assetBase + encodeURIComponent(path);

  Object.defineProperty(window, "__TOVRENIC__", {
    value: Object.freeze({ label: config.label, os: config.os, invoke, listen, emit, emitTo, convertFileSrc, __deliver: deliver }),
    enumerable: false, configurable: false, writable: false,
  });

  if (config.openLinks) {
    document.addEventListener("click", (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
      if (!link) return;
      if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
      let url;
      try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
      if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
      event.preventDefault();
      invoke("__OPEN_URL__", { url: url.href }).catch((error) => console.error(error));
    });
  }
})();
)js";

// The search resumes behind the inserted value, so a value that contains its own marker is not
// replaced again and the loop ends.
void replace_all(std::string& text, std::string_view marker, std::string_view value)
{
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}

}

std::string bridge_script(const BridgeSettings& settings)
{
    // The script reads these keys as config.<key>, so a key renamed here must be renamed in the
    // template too. The JSON text serves directly as a JavaScript object literal.
    core::Json config {
        { "label", settings.label },
        { "os", settings.os },
        { "key", settings.invoke_key },
        { "ipcBase", settings.ipc_base },
        { "eventsUrl", settings.events_url },
        { "assetBase", settings.asset_base },
        { "openLinks", settings.open_links_externally },
        { "escapePercent", settings.escape_percent_in_headers },
        { "messageHandler", settings.message_handler },
    };
    // "</" cannot close an inline script element when it is written as "<\/".
    auto config_text = core::to_compact_json(config);
    // In JSON text "<" occurs only inside strings, where "\/" is another spelling of "/". A label
    // "</script>" is thus written "<\/script>" and still reads as the same label in the page.
    replace_all(config_text, "</", "<\\/");
    std::string script(kBridgeSource);
    // The operation names land between the quotes already in the template, so they must hold no
    // quote or backslash. No marker is contained in another ("__UNLISTEN__" does not contain
    // "__LISTEN__"), so these five may run in any order.
    replace_all(script, "__LISTEN__", op::kEventListen);
    replace_all(script, "__UNLISTEN__", op::kEventUnlisten);
    replace_all(script, "__EMIT_TO__", op::kEventEmitTo);
    replace_all(script, "__EMIT__", op::kEventEmit);
    replace_all(script, "__OPEN_URL__", op::kOpenUrl);
    // Filled last, so the settings are not searched for the other markers: a window labelled
    // "__EMIT__" keeps its label. The marker has no quotes around it in the template, since an
    // object takes its place.
    replace_all(script, "__CONFIG__", config_text);
    return script;
}

}
