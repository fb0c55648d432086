// The stand-in cloud: three loopback HTTP servers (the web app, the cloud database with its
// storage, and the control address that tests drive), one state and one log.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { handleControl } from "./control.js";
import { FunctionError, runFunction, type Addresses, type Kind } from "./model.js";
import "./guides.js";
import "./passthrough.js";
import "./webedits.js";
import { State, type Identity, type ScriptRule } from "./state.js";
import { Storage } from "./storage.js";
import { SyncServer, type CallResult } from "./sync.js";
import { bearer, isObject, lowerCaseHeaders, parseJson, readBody, sendJson, sleep, writeChunk, type Json } from "./util.js";
import { handleWeb } from "./web.js";

const objectUploadPath = "/storage/object/";

export interface StandinAddresses extends Addresses {
  control: string;
}

export class Standin {
  readonly state = new State();
  readonly storage = new Storage(this.state);
  readonly sync: SyncServer;
  addresses: StandinAddresses = { web: "", convex: "", control: "" };
  private servers: Server[] = [];
  // Servers taken off the network by the control address, with the port to listen on again.
  private offline = new Map<"web" | "convex", { server: Server; port: number }>();
  private byOrigin = new Map<"web" | "convex", Server>();
  // Connections held open by "stall" replies; closed on reset.
  private stalled = new Set<Socket>();

  constructor() {
    this.sync = new SyncServer({
      call: (kind, fn, args, identity) => this.call(kind, fn, args, identity),
      identityOf: (token) => this.state.tokens.get(token) ?? null,
      logMessage: (message, headers, path) => this.logSyncMessage(message, headers, path),
    });
  }

  async start(): Promise<StandinAddresses> {
    const web = await this.listen((request, response) => this.serve("web", request, response));
    const convex = await this.listen((request, response) => this.serve("convex", request, response));
    const control = await this.listen((request, response) => {
      handleControl(this, request, response).catch((error) => sendJson(response, 500, { error: String(error) }));
    });
    this.byOrigin.set("web", web.server);
    this.byOrigin.set("convex", convex.server);
    convex.server.on("upgrade", (request: IncomingMessage, socket, head) => {
      const path = new URL(request.url ?? "/", "http://standin").pathname;
      if (!SyncServer.isSyncPath(path)) {
        socket.destroy();
        return;
      }
      this.sync.upgrade(request, socket, head, lowerCaseHeaders(request), path);
    });
    this.addresses = { web: web.url, convex: convex.url, control: control.url };
    return this.addresses;
  }

  private listen(handler: (request: IncomingMessage, response: ServerResponse) => void): Promise<{ server: Server; url: string }> {
    const server = createServer(handler);
    server.keepAliveTimeout = 60_000;
    server.requestTimeout = 0;
    server.headersTimeout = 0;
    this.servers.push(server);
    return new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(0, "127.0.0.1", () => {
        const { port } = server.address() as AddressInfo;
        resolve({ server, url: `http://127.0.0.1:${port}` });
      });
    });
  }

  // Closes an address so that connections to it are refused, until `online` or the next reset.
  async setOffline(origin: "web" | "convex"): Promise<void> {
    const server = this.byOrigin.get(origin);
    if (!server || this.offline.has(origin)) return;
    const { port } = server.address() as AddressInfo;
    this.offline.set(origin, { server, port });
    if (origin === "convex") this.sync.closeAll();
    await new Promise<void>((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    });
  }

  async online(): Promise<void> {
    for (const [origin, { server, port }] of this.offline) {
      await new Promise<void>((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, "127.0.0.1", () => {
          server.off("error", reject);
          resolve();
        });
      });
      this.offline.delete(origin);
    }
  }

  async reset(): Promise<void> {
    await this.online();
    this.state.reset();
    this.storage.clear();
    this.sync.closeAll();
    for (const socket of this.stalled) socket.destroy();
    this.stalled.clear();
  }

  async close(): Promise<void> {
    this.sync.close();
    for (const socket of this.stalled) socket.destroy();
    await Promise.all(
      this.servers.map(
        (server) =>
          new Promise<void>((resolve) => {
            server.close(() => resolve());
            server.closeAllConnections();
          }),
      ),
    );
    this.storage.dispose();
  }

  identityOf(headers: Record<string, string>): Identity | null {
    const token = bearer(headers);
    return token ? (this.state.tokens.get(token) ?? null) : null;
  }

  // ---- HTTP

  private serve(origin: "web" | "convex", request: IncomingMessage, response: ServerResponse): void {
    this.handle(origin, request, response).catch((error) => {
      if (!response.headersSent) sendJson(response, 500, { message: String(error instanceof Error ? error.message : error) });
      else response.destroy();
    });
  }

  private async handle(origin: "web" | "convex", request: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? "/", "http://standin");
    const method = (request.method ?? "GET").toUpperCase();
    const headers = lowerCaseHeaders(request);
    const query = Object.fromEntries(url.searchParams);
    const isStoragePut =
      origin === "convex" &&
      ((method === "PUT" && url.pathname.startsWith("/storage/")) || (method === "POST" && url.pathname === "/api/storage/upload"));
    const isMedia = origin === "convex" && url.pathname.startsWith("/api/storage/");
    const logOrigin = isStoragePut || isMedia ? "storage" : origin;
    const raw = this.state.takeRawScript(method, url.pathname);

    // A page uploads straight to a file's upload address from its own origin.
    if (origin === "convex" && method === "OPTIONS" && url.pathname.startsWith(objectUploadPath)) {
      response.writeHead(204, {
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Allow-Methods": "PUT",
        "Access-Control-Allow-Headers": "Content-Type",
        "Access-Control-Max-Age": "600",
      });
      response.end();
      return;
    }

    if (isStoragePut) {
      const entry = this.state.record({ origin: logOrigin, method, path: url.pathname, query, fn: null, kind: null, args: null, headers });
      if (raw) {
        const drained = await this.storage.receive(request).catch(() => undefined);
        entry.size = drained?.size;
        entry.sha256 = drained?.sha256;
        return this.replyRaw(raw, request, response);
      }
      if (method === "POST") return this.postUpload(url, request, response, entry);
      if (url.pathname.startsWith(objectUploadPath)) return this.putObject(url, request, response, entry);
      return this.putPart(url, request, response, entry);
    }

    const body = await readBody(request);
    const text = body.toString("utf8");
    const isCall = origin === "convex" && method === "POST" && /^\/api\/(query|mutation|action)$/.test(url.pathname);
    const parsed = isCall ? parseJson(text) : undefined;
    const fn = isCall && isObject(parsed) && typeof parsed.path === "string" ? parsed.path : null;
    const args = isCall && isObject(parsed) ? callArgs(parsed.args) : null;
    this.state.record({
      origin: logOrigin,
      method,
      path: url.pathname,
      query,
      fn,
      kind: isCall ? url.pathname.slice(5) : null,
      args,
      headers,
      body: text,
    });
    if (raw) return this.replyRaw(raw, request, response);
    if (isCall) return this.httpCall(url.pathname.slice(5) as Kind, parsed, fn, args, headers, request, response);
    if (isMedia) {
      if (method !== "GET" && method !== "HEAD") return sendJson(response, 405, { message: "Method not allowed" });
      return this.storage.serve(request, response, url.pathname.slice("/api/storage/".length));
    }
    if (origin === "web") return handleWeb(this, { method, url, headers, body: text }, response);
    sendJson(response, 404, { code: "NotFound", message: `No route for ${method} ${url.pathname}` });
  }

  private async putPart(url: URL, request: IncomingMessage, response: ServerResponse, entry: { size?: number; sha256?: string }): Promise<void> {
    const match = /^\/storage\/upload\/([^/]+)\/(\d+)$/.exec(url.pathname);
    const signed = this.storage.signatures.get(url.searchParams.get("X-Signature") ?? "");
    const valid = match && signed && signed.sessionId === match[1] && signed.partNumber === Number(match[2]);
    const session = valid ? this.state.tables.get("multipartUploads", signed.sessionId) : undefined;
    const open = session?.status === "open";
    const received =
      valid && open
        ? await this.storage.receivePart(request, signed.sessionId, signed.partNumber)
        : await this.storage.receive(request).catch(() => undefined);
    if (!received) return;
    entry.size = received.size;
    entry.sha256 = received.sha256;
    if (!valid) {
      response.writeHead(403, { "Content-Type": "application/xml" });
      response.end("<Error><Code>SignatureDoesNotMatch</Code></Error>");
      return;
    }
    if (!open) {
      response.writeHead(404, { "Content-Type": "application/xml" });
      response.end("<Error><Code>NoSuchUpload</Code></Error>");
      return;
    }
    response.writeHead(200, { ETag: received.etag, "Content-Length": 0 });
    response.end();
  }

  // An upload address of the kind `fileStorage:generateUploadUrl` hands out: PUT the whole file;
  // the object is kept under the address's key.
  private async putObject(url: URL, request: IncomingMessage, response: ServerResponse, entry: { size?: number; sha256?: string }): Promise<void> {
    const received = await this.storage.receive(request).catch(() => undefined);
    if (!received) return;
    entry.size = received.size;
    entry.sha256 = received.sha256;
    const key = decodeURIComponent(url.pathname.slice(objectUploadPath.length));
    const grant = this.state.tables.rows("uploadKeys").find((row) => row.key === key && row.signature === url.searchParams.get("X-Signature"));
    const cors = { "Access-Control-Allow-Origin": "*" };
    if (!grant || this.state.files.has(key)) {
      response.writeHead(403, { ...cors, "Content-Type": "application/xml" });
      response.end("<Error><Code>SignatureDoesNotMatch</Code></Error>");
      return;
    }
    await this.storage.store([received.file].filter(Boolean), request.headers["content-type"] ?? "application/octet-stream", null, key);
    response.writeHead(200, { ...cors, ETag: received.etag, "Content-Length": 0 });
    response.end();
  }

  // An upload address of the kind `media:prepareUpload` hands out: POST the file, get its storage id.
  private async postUpload(url: URL, request: IncomingMessage, response: ServerResponse, entry: { size?: number; sha256?: string }): Promise<void> {
    const received = await this.storage.receive(request).catch(() => undefined);
    if (!received) return;
    entry.size = received.size;
    entry.sha256 = received.sha256;
    const token = url.searchParams.get("token");
    const grant = this.state.tables.rows("uploadTokens").find((row) => row.token === token && row.used !== true);
    if (!grant) return sendJson(response, 403, { code: "InvalidUploadToken", message: "This upload address is not valid." });
    this.state.tables.patch("uploadTokens", grant._id, { used: true });
    const contentType = request.headers["content-type"] ?? (typeof grant.contentType === "string" ? grant.contentType : "application/octet-stream");
    const stored = await this.storage.store([received.file], contentType, null);
    sendJson(response, 200, { storageId: stored.storageId });
  }

  private async httpCall(
    kind: Kind,
    parsed: Json | undefined,
    fn: string | null,
    args: Json,
    headers: Record<string, string>,
    request: IncomingMessage,
    response: ServerResponse,
  ): Promise<void> {
    if (!isObject(parsed) || fn === null)
      return sendJson(response, 400, { code: "BadJsonBody", message: "The body is not a JSON object with a function `path`." });
    const token = bearer(headers);
    if (token && !this.state.tokens.has(token))
      return sendJson(response, 401, { status: "error", errorMessage: "Unauthenticated", logLines: [] });
    const rule = this.state.takeFunctionScript(fn);
    if (rule?.delayMs) await sleep(rule.delayMs);
    if (rule && isRawRule(rule)) return this.replyRaw({ ...rule, delayMs: 0 }, request, response);
    const result = rule && hasReply(rule) ? scriptedResult(rule) : await this.execute(kind, fn, args, this.identityOf(headers));
    if ("stall" in result) return this.replyRaw({ stall: true }, request, response);
    // The database answers a failed function with 560.
    const status = rule?.status ?? (result.ok ? 200 : 560);
    if (result.ok) return sendJson(response, status, { status: "success", value: result.value, logLines: [] });
    const reply: Record<string, Json> = { status: "error", errorMessage: result.errorMessage };
    if (result.errorData !== undefined) reply.errorData = result.errorData;
    reply.logLines = [];
    sendJson(response, status, reply);
  }

  // A call over WebSocket: scripted replies apply as over HTTP, except statuses and raw bodies.
  private async call(kind: Kind, fn: string, args: Json, identity: Identity | null): Promise<CallResult> {
    const rule = this.state.takeFunctionScript(fn);
    if (rule?.delayMs) await sleep(rule.delayMs);
    if (rule?.stall) return { stall: true };
    if (rule && hasReply(rule)) return scriptedResult(rule);
    return this.execute(kind, fn, args, identity);
  }

  private async execute(kind: Kind, fn: string, args: Json, identity: Identity | null): Promise<CallResult> {
    const before = this.state.tables.version;
    try {
      const value = await runFunction({ state: this.state, storage: this.storage, identity, addresses: this.addresses }, kind, fn, args);
      return { ok: true, value };
    } catch (error) {
      if (error instanceof FunctionError) {
        const result: CallResult = { ok: false, errorMessage: error.message };
        if (error.data !== undefined) result.errorData = error.data;
        return result;
      }
      return { ok: false, errorMessage: `Server Error: ${String(error instanceof Error ? error.message : error)}` };
    } finally {
      if (this.state.tables.version !== before) this.sync.tablesChanged();
    }
  }

  private logSyncMessage(message: Json, headers: Record<string, string>, path: string): void {
    if (!isObject(message)) return;
    const base = { origin: "sync" as const, method: "WS", path, query: {}, headers };
    if (message.type === "ModifyQuerySet" && Array.isArray(message.modifications)) {
      for (const change of message.modifications) {
        if (isObject(change) && change.type === "Add")
          this.state.record({ ...base, fn: String(change.udfPath), kind: "query", args: callArgs(change.args) });
      }
    } else if (message.type === "Mutation" || message.type === "Action") {
      this.state.record({ ...base, fn: String(message.udfPath), kind: message.type.toLowerCase(), args: callArgs(message.args) });
    } else if (message.type === "Authenticate") {
      this.state.record({ ...base, fn: null, kind: "authenticate", args: { tokenType: message.tokenType ?? null } });
    }
  }

  // Answers a scripted raw HTTP reply: a body, a body of N bytes, a stall before or after some of
  // the body, a body sent a few bytes a second, a document nested N deep, a success reply of N
  // bytes, or a redirect to another of the stand-in's addresses.
  async replyRaw(rule: ScriptRule, request: IncomingMessage, response: ServerResponse): Promise<void> {
    if (rule.delayMs) await sleep(rule.delayMs);
    if (rule.stall) {
      this.hold(request.socket);
      return;
    }
    if (rule.redirectTo) {
      const location = `${this.addresses[rule.redirectTo]}/state`;
      response.writeHead(rule.status ?? 302, { Location: location, "Content-Length": 0, ...(rule.headers ?? {}) });
      response.end();
      return;
    }
    const status = rule.status ?? 200;
    const headers: Record<string, string | number> = { "Content-Type": rule.contentType ?? "application/json", ...(rule.headers ?? {}) };
    const body = rawBody(rule);
    const length = body.length;
    headers["Content-Length"] = length;
    response.writeHead(status, headers);
    const limit = Math.min(rule.stallAfterBytes ?? length, length);
    let sent = 0;
    // A dripping body goes out in small pieces at the rate asked for.
    const drip = rule.dripBytesPerSecond;
    const pause = drip ? Math.max(10, Math.floor(1000 / drip)) : 0;
    const step = drip ? Math.max(1, Math.round((drip * pause) / 1000)) : 64 * 1024;
    while (sent < limit && !response.destroyed) {
      if (drip && sent > 0) await sleep(pause);
      const slice = body.slice(sent, Math.min(limit, sent + step));
      sent += slice.length;
      if (!(await writeChunk(response, slice))) return;
    }
    if (rule.stallAfterBytes !== undefined && rule.stallAfterBytes < length) {
      this.hold(request.socket);
      return;
    }
    response.end();
  }

  private hold(socket: Socket): void {
    this.stalled.add(socket);
    socket.once("close", () => this.stalled.delete(socket));
  }
}

/** Whether a rule answers with raw bytes instead of the function's envelope. */
export function isRawRule(rule: ScriptRule): boolean {
  return (
    rule.stall === true ||
    rule.body !== undefined ||
    rule.bodyBytes !== undefined ||
    rule.stallAfterBytes !== undefined ||
    rule.dripBytesPerSecond !== undefined ||
    rule.deepBody !== undefined ||
    rule.hugeBody !== undefined ||
    rule.redirectTo !== undefined
  );
}

/** The bytes a raw rule answers, made piece by piece as they are sent. */
interface RawBody {
  length: number;
  slice(start: number, end: number): Buffer;
}

function rawBody(rule: ScriptRule): RawBody {
  if (rule.deepBody !== undefined) {
    const depth = rule.deepBody;
    return fixedBody(Buffer.from("[".repeat(depth) + "]".repeat(depth), "utf8"));
  }
  if (rule.hugeBody !== undefined) {
    // A reply the database could give, of this many bytes: a success holding one long text.
    const head = Buffer.from('{"status":"success","value":"', "utf8");
    const tail = Buffer.from('","logLines":[]}', "utf8");
    const length = Math.max(rule.hugeBody, head.length + tail.length);
    return {
      length,
      slice(start, end) {
        const piece = Buffer.alloc(end - start, "x");
        for (let at = start; at < end; at++) {
          if (at < head.length) piece[at - start] = head[at]!;
          else if (at >= length - tail.length) piece[at - start] = tail[at - (length - tail.length)]!;
        }
        return piece;
      },
    };
  }
  if (rule.bodyBytes !== undefined) {
    const length = rule.bodyBytes;
    return { length, slice: (start, end) => Buffer.alloc(end - start, "x") };
  }
  return fixedBody(Buffer.from(rule.body ?? "", "utf8"));
}

function fixedBody(bytes: Buffer): RawBody {
  return { length: bytes.length, slice: (start, end) => bytes.subarray(start, end) };
}

function hasReply(rule: ScriptRule): boolean {
  return "value" in rule || rule.errorMessage !== undefined || "errorData" in rule;
}

function scriptedResult(rule: ScriptRule): CallResult {
  if ("value" in rule) return { ok: true, value: rule.value ?? null };
  const result: CallResult = { ok: false, errorMessage: rule.errorMessage ?? "Server Error" };
  if ("errorData" in rule) result.errorData = rule.errorData;
  return result;
}

// The call's arguments: an object, or the one-element array that the database's own clients send.
function callArgs(args: Json | undefined): Json {
  if (Array.isArray(args)) return args.length === 0 ? {} : (args[0] ?? null);
  return args === undefined ? {} : args;
}

