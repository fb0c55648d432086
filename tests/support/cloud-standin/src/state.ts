// Everything the stand-in remembers between requests: the signed-in person, sessions and tokens,
// the tables of the in-memory model, scripted replies and the log of received requests.
import { isObject, newId, randomWord, type Json, type JsonObject } from "./util.js";

export interface Organization {
  orgId: string;
  name: string;
  role: string;
  [key: string]: Json;
}

export interface User {
  id: string;
  name: string;
  email: string;
  image: string;
  organizations: Organization[];
}

// Whose data a backend token acts on: the person and the organization (null for the personal
// account).
export interface Identity {
  userId: string;
  orgId: string | null;
}

// A scripted reply. `fn` targets a backend function over HTTP and WebSocket alike; `method` with
// `path` targets raw HTTP requests on any of the stand-in's addresses (a path ending in "*" is a
// prefix).
export interface ScriptRule {
  fn?: string;
  method?: string;
  path?: string;
  value?: Json;
  errorData?: Json;
  errorMessage?: string;
  status?: number;
  body?: string;
  bodyBytes?: number;
  contentType?: string;
  headers?: Record<string, string>;
  stall?: boolean;
  stallAfterBytes?: number;
  times?: number;
  delayMs?: number;
  dripBytesPerSecond?: number;
  deepBody?: number;
  hugeBody?: number;
  redirectTo?: "web" | "convex" | "control";
}

export interface LoggedRequest {
  seq: number;
  origin: "web" | "convex" | "storage" | "sync";
  method: string;
  path: string;
  query: Record<string, string>;
  fn: string | null;
  kind: string | null;
  args: Json;
  headers: Record<string, string>;
  body?: string;
  size?: number;
  sha256?: string;
}

export interface StoredFile {
  storageId: string;
  size: number;
  sha256: string;
  contentType: string;
  fileName: string | null;
  // Files holding the object's bytes, in order.
  chunks: string[];
  // False when only the size and sha256 were kept.
  bytesKept?: boolean;
}

export function defaultUser(): User {
  return {
    id: "user_standin1",
    name: "Ada Lovelace",
    email: "ada@example.com",
    image: "https://images.example.com/ada.png",
    organizations: [],
  };
}

export type Row = JsonObject & { _id: string; _creationTime: number };

export class Tables {
  private tables = new Map<string, Row[]>();
  // Bumped on every write, so live queries know when to run again.
  version = 0;

  rows(name: string): Row[] {
    let rows = this.tables.get(name);
    if (!rows) {
      rows = [];
      this.tables.set(name, rows);
    }
    return rows;
  }

  insert(name: string, fields: JsonObject): Row {
    const row = { ...fields, _id: typeof fields._id === "string" ? fields._id : newId(), _creationTime: Date.now() } as Row;
    this.rows(name).push(row);
    this.version++;
    return row;
  }

  get(name: string, id: unknown): Row | undefined {
    return typeof id === "string" ? this.rows(name).find((row) => row._id === id) : undefined;
  }

  patch(name: string, id: string, fields: JsonObject): Row | undefined {
    const row = this.get(name, id);
    if (!row) return undefined;
    for (const [key, value] of Object.entries(fields)) {
      if (value === undefined) delete row[key];
      else row[key] = value;
    }
    this.version++;
    return row;
  }

  remove(name: string, id: string): boolean {
    const rows = this.rows(name);
    const index = rows.findIndex((row) => row._id === id);
    if (index < 0) return false;
    rows.splice(index, 1);
    this.version++;
    return true;
  }

  names(): string[] {
    return [...this.tables.keys()];
  }

  clear(): void {
    this.tables.clear();
    this.version++;
  }
}

export class State {
  user: User = defaultUser();
  // "better-auth" signs in through the browser and an HTTP session; anything else makes the
  // program use its sign-in window.
  authMode: "session" | "window" = "session";
  tokenFormat: "opaque" | "jwt" = "opaque";
  sessions = new Set<string>();
  codes = new Map<string, string>();
  tokens = new Map<string, Identity>();
  activeOrganization = "";
  issuedTokens = 0;
  partSizeBytes = 5 * 1024 * 1024;
  // Flags the web app's "/api/features" answers besides its sign-in mode (docs, aiVoiceover, ...).
  features: Record<string, boolean> = {};
  scripts: ScriptRule[] = [];
  log: LoggedRequest[] = [];
  private seq = 0;
  tables = new Tables();
  files = new Map<string, StoredFile>();

  reset(): void {
    this.user = defaultUser();
    this.authMode = "session";
    this.tokenFormat = "opaque";
    this.sessions.clear();
    this.codes.clear();
    this.tokens.clear();
    this.activeOrganization = "";
    this.issuedTokens = 0;
    this.partSizeBytes = 5 * 1024 * 1024;
    this.features = {};
    this.scripts = [];
    this.log = [];
    this.tables.clear();
    this.files.clear();
  }

  record(entry: Omit<LoggedRequest, "seq">): LoggedRequest {
    const logged = { seq: ++this.seq, ...entry };
    this.log.push(logged);
    return logged;
  }

  issueSession(): string {
    const session = `session-${randomWord(18)}`;
    this.sessions.add(session);
    return session;
  }

  isMember(orgId: string): boolean {
    return this.user.organizations.some((entry) => entry.orgId === orgId);
  }

  // Adds a rule. A rule without `times` replaces every rule of the same target; rules with `times`
  // are used up in the order they were given, before a rule without `times`.
  addScript(rule: ScriptRule): void {
    if (rule.times === undefined) this.scripts = this.scripts.filter((other) => !sameTarget(other, rule));
    this.scripts.push(rule);
  }

  // The rule for a function call, used up by one.
  takeFunctionScript(fn: string): ScriptRule | undefined {
    return this.take((rule) => rule.fn === fn);
  }

  // The rule for a raw HTTP request, used up by one.
  takeRawScript(method: string, path: string): ScriptRule | undefined {
    return this.take(
      (rule) =>
        rule.fn === undefined &&
        rule.path !== undefined &&
        (rule.method ?? "GET").toUpperCase() === method &&
        (rule.path.endsWith("*") ? path.startsWith(rule.path.slice(0, -1)) : rule.path === path),
    );
  }

  private take(matches: (rule: ScriptRule) => boolean): ScriptRule | undefined {
    const limited = this.scripts.find((rule) => matches(rule) && rule.times !== undefined);
    const rule = limited ?? this.scripts.find((candidate) => matches(candidate));
    if (rule && rule.times !== undefined) {
      rule.times -= 1;
      if (rule.times <= 0) this.scripts.splice(this.scripts.indexOf(rule), 1);
    }
    return rule;
  }
}

function sameTarget(a: ScriptRule, b: ScriptRule): boolean {
  if (a.fn !== undefined || b.fn !== undefined) return a.fn === b.fn;
  return (a.method ?? "GET").toUpperCase() === (b.method ?? "GET").toUpperCase() && a.path === b.path;
}

// Reads a script rule sent to the control address; answers the rule or an error text.
export function readScriptRule(body: Json | undefined): ScriptRule | string {
  if (!isObject(body)) return "A script rule is a JSON object.";
  const rule: ScriptRule = {};
  if (body.fn !== undefined) {
    if (typeof body.fn !== "string" || !body.fn.includes(":")) return "`fn` names a function as module:function.";
    rule.fn = body.fn;
  } else if (typeof body.path === "string") {
    rule.path = body.path;
    rule.method = typeof body.method === "string" ? body.method.toUpperCase() : "GET";
  } else {
    return "A script rule needs `fn`, or `method` and `path`.";
  }
  if ("value" in body) rule.value = body.value;
  if ("errorData" in body) rule.errorData = body.errorData;
  if (body.errorMessage !== undefined) {
    if (typeof body.errorMessage !== "string") return "`errorMessage` is a text.";
    rule.errorMessage = body.errorMessage;
  }
  for (const key of ["status", "times", "delayMs", "bodyBytes", "stallAfterBytes", "dripBytesPerSecond", "deepBody", "hugeBody"] as const) {
    if (body[key] === undefined) continue;
    const value = body[key];
    if (typeof value !== "number" || !Number.isInteger(value) || value < 0) return `\`${key}\` is a whole number.`;
    rule[key] = value;
  }
  if (rule.times === 0) return "`times` is at least 1.";
  if (body.body !== undefined) {
    if (typeof body.body !== "string") return "`body` is a text.";
    rule.body = body.body;
  }
  if (body.contentType !== undefined) {
    if (typeof body.contentType !== "string") return "`contentType` is a text.";
    rule.contentType = body.contentType;
  }
  if (body.headers !== undefined) {
    if (!isObject(body.headers) || Object.values(body.headers).some((value) => typeof value !== "string"))
      return "`headers` is an object of texts.";
    rule.headers = body.headers as Record<string, string>;
  }
  if (body.stall !== undefined) rule.stall = body.stall === true;
  if (rule.dripBytesPerSecond === 0) return "`dripBytesPerSecond` is at least 1.";
  if (body.redirectTo !== undefined) {
    if (body.redirectTo !== "web" && body.redirectTo !== "convex" && body.redirectTo !== "control")
      return "`redirectTo` is \"web\", \"convex\" or \"control\".";
    rule.redirectTo = body.redirectTo;
  }
  return rule;
}
