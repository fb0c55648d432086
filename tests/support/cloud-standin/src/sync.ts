// The WebSocket sync protocol of the cloud database's client: live queries (re-sent after every
// write that changes their result), mutations, actions and authentication.
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket } from "ws";
import type { Identity } from "./state.js";
import { isObject, type Json } from "./util.js";

export type CallResult = { ok: true; value: Json } | { ok: false; errorMessage: string; errorData?: Json } | { stall: true };

export interface SyncHost {
  // Runs one function for a connection; logs it and applies scripted replies.
  call(kind: "query" | "mutation" | "action", fn: string, args: Json, identity: Identity | null, headers: Record<string, string>): Promise<CallResult>;
  // The identity of a backend token, or null when the stand-in did not issue it.
  identityOf(token: string): Identity | null;
  logMessage(message: Json, headers: Record<string, string>, path: string): void;
}

interface LiveQuery {
  udfPath: string;
  args: Json;
  lastSent?: string;
}

// Timestamps travel as little-endian 64-bit integers in base64.
function encodeTs(ts: bigint): string {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64LE(ts);
  return bytes.toString("base64");
}

class Connection {
  queries = new Map<number, LiveQuery>();
  querySet = 0;
  identityVersion = 0;
  identity: Identity | null = null;
  sentTs = 0n;
  // Messages are handled one after another, as the real server does per connection.
  private queue: Promise<void> = Promise.resolve();

  constructor(
    readonly socket: WebSocket,
    readonly headers: Record<string, string>,
    readonly path: string,
    private sync: SyncServer,
  ) {}

  send(message: Json): void {
    if (this.socket.readyState === this.socket.OPEN) this.socket.send(JSON.stringify(message));
  }

  enqueue(task: () => Promise<void>): void {
    this.queue = this.queue.then(task).catch((error) => {
      this.send({ type: "FatalError", error: String(error instanceof Error ? error.message : error) });
      this.socket.close(1011, "InternalServerError");
    });
  }

  version(ts: bigint) {
    return { querySet: this.querySet, identity: this.identityVersion, ts: encodeTs(ts) };
  }

  // Runs the given queries (all when none are named) and sends one transition from the last state
  // the client saw to the new one.
  async transition(ts: bigint, removed: number[] = [], only?: Set<number>, previous?: { querySet: number; identity: number }): Promise<void> {
    const modifications: Json[] = [];
    for (const queryId of removed) modifications.push({ type: "QueryRemoved", queryId });
    for (const [queryId, query] of this.queries) {
      if (only && !only.has(queryId)) continue;
      const result = await this.sync.host.call("query", query.udfPath, query.args, this.identity, this.headers);
      if ("stall" in result) continue;
      const modification: Json = result.ok
        ? { type: "QueryUpdated", queryId, value: result.value, logLines: [], journal: null }
        : { type: "QueryFailed", queryId, errorMessage: result.errorMessage, errorData: result.errorData ?? null, logLines: [], journal: null };
      const text = JSON.stringify(modification);
      if (!only && query.lastSent === text) continue;
      query.lastSent = text;
      modifications.push(modification);
    }
    const start = { querySet: previous?.querySet ?? this.querySet, identity: previous?.identity ?? this.identityVersion, ts: encodeTs(this.sentTs) };
    if (ts < this.sentTs) ts = this.sentTs;
    this.sentTs = ts;
    this.send({ type: "Transition", startVersion: start, endVersion: this.version(ts), modifications, serverTs: Date.now() });
  }

  handle(message: Json): void {
    if (!isObject(message) || typeof message.type !== "string") return;
    this.sync.host.logMessage(message, this.headers, this.path);
    switch (message.type) {
      case "Connect":
        return;
      case "ModifyQuerySet":
        return this.enqueue(() => this.modifyQuerySet(message));
      case "Authenticate":
        return this.enqueue(() => this.authenticate(message));
      case "Mutation":
      case "Action":
        return this.enqueue(() => this.request(message));
      default:
        return;
    }
  }

  private async modifyQuerySet(message: { [key: string]: Json }): Promise<void> {
    const previous = { querySet: this.querySet, identity: this.identityVersion };
    const added = new Set<number>();
    const removed: number[] = [];
    for (const change of (message.modifications as Json[]) ?? []) {
      if (!isObject(change)) continue;
      if (change.type === "Add" && typeof change.queryId === "number") {
        const args = Array.isArray(change.args) ? (change.args[0] ?? {}) : {};
        this.queries.set(change.queryId, { udfPath: String(change.udfPath), args });
        added.add(change.queryId);
      } else if (change.type === "Remove" && typeof change.queryId === "number") {
        this.queries.delete(change.queryId);
        added.delete(change.queryId);
        removed.push(change.queryId);
      }
    }
    this.querySet = typeof message.newVersion === "number" ? message.newVersion : this.querySet + 1;
    await this.transition(this.sync.now(), removed, added, previous);
  }

  private async authenticate(message: { [key: string]: Json }): Promise<void> {
    const baseVersion = typeof message.baseVersion === "number" ? message.baseVersion : this.identityVersion;
    let identity: Identity | null = null;
    if (message.tokenType === "User") {
      identity = typeof message.value === "string" ? this.sync.host.identityOf(message.value) : null;
      if (!identity) {
        this.send({ type: "AuthError", error: "Could not verify the token: the stand-in did not issue it.", baseVersion, authUpdateAttempted: true });
        return;
      }
    } else if (message.tokenType !== "None") {
      this.send({ type: "AuthError", error: "Admin tokens are not accepted here.", baseVersion, authUpdateAttempted: true });
      return;
    }
    const previous = { querySet: this.querySet, identity: this.identityVersion };
    this.identity = identity;
    this.identityVersion = baseVersion + 1;
    for (const query of this.queries.values()) query.lastSent = undefined;
    await this.transition(this.sync.now(), [], undefined, previous);
  }

  private async request(message: { [key: string]: Json }): Promise<void> {
    const kind = message.type === "Mutation" ? "mutation" : "action";
    const requestId = message.requestId as number;
    const args = Array.isArray(message.args) ? (message.args[0] ?? {}) : {};
    const result = await this.sync.host.call(kind, String(message.udfPath), args, this.identity, this.headers);
    if ("stall" in result) return;
    const responseType = kind === "mutation" ? "MutationResponse" : "ActionResponse";
    if (!result.ok) {
      const failed: { [key: string]: Json } = { type: responseType, requestId, success: false, result: result.errorMessage, logLines: [] };
      if (result.errorData !== undefined) failed.errorData = result.errorData;
      this.send(failed);
      return;
    }
    const ts = this.sync.now();
    if (kind === "mutation") {
      this.send({ type: responseType, requestId, success: true, result: result.value, ts: encodeTs(ts), logLines: [] });
      // The client settles a mutation once it has seen a transition at or past its timestamp.
      await this.transition(ts);
    } else {
      this.send({ type: responseType, requestId, success: true, result: result.value, logLines: [] });
    }
  }
}

export class SyncServer {
  private server = new WebSocketServer({ noServer: true });
  private connections = new Set<Connection>();
  private lastTs = 0n;
  private ping: NodeJS.Timeout;

  constructor(readonly host: SyncHost) {
    this.ping = setInterval(() => {
      for (const connection of this.connections) connection.send({ type: "Ping" });
    }, 15_000);
    this.ping.unref();
  }

  now(): bigint {
    const ts = BigInt(Date.now()) * 1_000_000n;
    this.lastTs = ts > this.lastTs ? ts : this.lastTs + 1n;
    return this.lastTs;
  }

  static isSyncPath(path: string): boolean {
    return /^\/api\/[^/]+\/sync$/.test(path);
  }

  upgrade(request: IncomingMessage, socket: Duplex, head: Buffer, headers: Record<string, string>, path: string): void {
    this.server.handleUpgrade(request, socket, head, (ws) => {
      const connection = new Connection(ws, headers, path, this);
      this.connections.add(connection);
      ws.on("message", (data) => {
        let message: Json;
        try {
          message = JSON.parse(data.toString()) as Json;
        } catch {
          return;
        }
        connection.handle(message);
      });
      ws.on("close", () => this.connections.delete(connection));
      ws.on("error", () => this.connections.delete(connection));
    });
  }

  // After a write: every connection runs its live queries again and sends what changed.
  tablesChanged(): void {
    const ts = this.now();
    for (const connection of this.connections) connection.enqueue(() => connection.transition(ts));
  }

  closeAll(): void {
    for (const connection of this.connections) connection.socket.terminate();
    this.connections.clear();
  }

  close(): void {
    clearInterval(this.ping);
    this.closeAll();
    this.server.close();
  }
}
