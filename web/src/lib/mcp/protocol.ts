// Answers the agent endpoint's JSON-RPC messages in the main window. Every message the native gate
// lets through arrives as "local-mcp-request"; the answer goes back with local_mcp_respond.
import { accessFromLevels, permissionRefusal, PERMISSION_SETTINGS, toolPermitted, unknownToolText, type Levels } from "./permissions";
import { INSTRUCTIONS } from "./instructions";
import { argumentValidators } from "./toolSchemas.generated.js";
import type { ErrorObject } from "ajv";
import protocolVersions from "../../../../src/config/mcp-protocol-versions.json";

// Newest first; the native endpoint checks the MCP-Protocol-Version header against the same file.
export const PROTOCOL_VERSIONS: readonly string[] = protocolVersions;
export const SERVER_INFO = { name: "tovrenic-local", title: "Tovrenic Desktop", version: "1.0.0" };
export { FAILED_TEXT, listenForAgentRequests, type AnswerMessage } from "./listener";

export interface ToolDefinition {
  name: string;
  title: string;
  description: string;
  inputSchema: Record<string, unknown>;
  annotations: Record<string, unknown>;
}

export interface Tool<B = unknown> extends ToolDefinition {
  write: boolean;
  call(backend: B, args: Record<string, unknown>): Promise<unknown>;
}

export interface ToolSet<B = unknown> {
  definitions(levels: Levels): ToolDefinition[];
  find(name: string): Tool<B> | undefined;
}

export function makeToolSet<B>(tools: readonly Tool<B>[]): ToolSet<B> {
  const byName = new Map(tools.map((tool) => [tool.name, tool]));
  return {
    definitions: (levels) =>
      tools
        .filter((tool) => toolPermitted(levels, tool.name))
        .map(({ name, title, description, inputSchema, annotations }) => ({ name, title, description, inputSchema, annotations })),
    find: (name) => byName.get(name),
  };
}

export interface RequestContext<B = unknown> {
  backend: B;
  access: "read" | "edit";
  permissions: Levels;
  permissionSettings: string;
  origin: string;
  tools: ToolSet<B>;
  instructions: string;
  serverInfo: typeof SERVER_INFO;
}

export function requestContext<B>(backend: B, levels: Levels, tools: ToolSet<B>): RequestContext<B> {
  return {
    backend,
    access: accessFromLevels(levels),
    permissions: levels,
    permissionSettings: PERMISSION_SETTINGS,
    origin: "",
    tools,
    instructions: INSTRUCTIONS,
    serverInfo: SERVER_INFO,
  };
}

type Answer = { jsonrpc: "2.0"; id: unknown } & ({ result: unknown } | { error: { code: number; message: string } });

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const refusalResult = (text: string) => ({ content: [{ type: "text", text }], isError: true });
const failure = (id: unknown, code: number, message: string): Answer => ({ jsonrpc: "2.0", id, error: { code, message } });
const success = (id: unknown, result: unknown): Answer => ({ jsonrpc: "2.0", id, result });

export async function handleMcpMessage<B>(message: unknown, context: RequestContext<B>): Promise<Answer | null> {
  const object = typeof message === "object" && message !== null ? (message as Record<string, unknown>) : null;
  if (!object || object.jsonrpc !== "2.0" || typeof object.method !== "string") {
    if (object && ("result" in object || "error" in object)) return null;
    const id = object && "id" in object ? object.id : null;
    return failure(id, -32600, "Invalid JSON-RPC request");
  }
  if (!("id" in object)) return null;
  const id = object.id;
  const params = isObject(object.params) ? object.params : {};
  switch (object.method) {
    case "initialize": {
      const requested = typeof params.protocolVersion === "string" ? params.protocolVersion : "";
      return success(id, {
        protocolVersion: PROTOCOL_VERSIONS.includes(requested) ? requested : PROTOCOL_VERSIONS[0],
        capabilities: { tools: { listChanged: false } },
        serverInfo: context.serverInfo,
        instructions: context.instructions,
      });
    }
    case "ping":
      return success(id, {});
    case "tools/list":
      return success(id, { tools: context.tools.definitions(context.permissions) });
    case "tools/call": {
      const name = typeof params.name === "string" ? params.name : "";
      const tool = context.tools.find(name);
      if (!tool) return failure(id, -32602, unknownToolText(name));
      const refusal = permissionRefusal(context.permissions, name, context.permissionSettings);
      if (refusal) return failure(id, -32602, refusal);
      // The tool's published input schema decides what a call may carry: arguments that are no
      // object, unknown or misspelled names and values of the wrong type are refused, naming each
      // fault, before the tool runs. No arguments at all is an empty object.
      if (params.arguments !== undefined && !isObject(params.arguments))
        return success(id, refusalResult(`Invalid arguments for ${name}: the arguments must be an object of names and values, not ${valueKind(params.arguments)}.`));
      const args = params.arguments ?? {};
      const faults = argumentRefusal(name, tool.inputSchema, args);
      if (faults !== undefined) return success(id, refusalResult(faults));
      try {
        const result = addPageUrls(await tool.call(context.backend, args), context.origin);
        return success(id, { content: [{ type: "text", text: JSON.stringify(result ?? null, null, 2) }] });
      } catch (error) {
        return success(id, { content: [{ type: "text", text: toolErrorText(error) }], isError: true });
      }
    }
    case "resources/list":
      return success(id, { resources: [] });
    case "prompts/list":
      return success(id, { prompts: [] });
    default:
      return failure(id, -32601, `Method not found: ${object.method}`);
  }
}

// Where in the arguments an error points, as an agent would write it: operations[0].type.
function argumentPath(pointer: string): string {
  let path = "";
  for (const part of pointer.split("/").slice(1)) {
    const key = part.replace(/~1/g, "/").replace(/~0/g, "~");
    path += /^\d+$/.test(key) ? `[${key}]` : path === "" ? key : `.${key}`;
  }
  return path;
}

// The schema a schema path leads to inside the tool's input schema.
function schemaAt(schema: unknown, path: string): Record<string, unknown> | undefined {
  let node: unknown = schema;
  for (const part of path.replace(/^#\/?/, "").split("/").filter((piece) => piece !== "")) {
    node = isObject(node) || Array.isArray(node) ? (node as Record<string, unknown>)[part.replace(/~1/g, "/").replace(/~0/g, "~")] : undefined;
  }
  return isObject(node) ? node : undefined;
}

const quoted = (values: readonly unknown[]) => values.map((value) => JSON.stringify(value)).join(", ");

// At most this many faults are named in one refusal; the rest are counted.
const MOST_FAULTS_NAMED = 5;

const KIND_NAMES: Record<string, string> = {
  string: "a string",
  integer: "an integer",
  number: "a number",
  boolean: "true or false",
  object: "an object",
  array: "an array",
  null: "null",
};

/** What a JSON value is, as a refusal names it: "a number", "an array", "null". */
export function valueKind(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "an array";
  if (typeof value === "number") return Number.isInteger(value) ? "an integer" : "a number";
  return KIND_NAMES[typeof value] ?? "a value of no JSON type";
}

// The types a "type" error allows, in words: "a string or null".
function typeWords(allowed: unknown): string {
  const names = (Array.isArray(allowed) ? allowed : String(allowed).split(",")).map((type) => KIND_NAMES[String(type)] ?? String(type));
  return names.length > 1 ? `${names.slice(0, -1).join(", ")} or ${names[names.length - 1]}` : (names[0] ?? "another type");
}

// The value an error points at inside the arguments.
function valueAt(args: unknown, pointer: string): unknown {
  let node = args;
  for (const part of pointer.split("/").slice(1)) {
    const key = part.replace(/~1/g, "/").replace(/~0/g, "~");
    node = isObject(node) || Array.isArray(node) ? (node as Record<string, unknown>)[key] : undefined;
  }
  return node;
}

/**
 * Why the tool's input schema refuses these arguments: an unknown name or a value of the wrong
 * type; nothing when it takes them. A call that names more arguments than the schema has is
 * refused on their count alone, before any check.
 */
export function argumentRefusal(tool: string, inputSchema: Record<string, unknown>, args: Record<string, unknown>): string | undefined {
  const validate = Object.hasOwn(argumentValidators, tool) ? argumentValidators[tool] : undefined;
  if (!validate) return undefined;
  if (inputSchema.additionalProperties === false && isObject(inputSchema.properties)) {
    const known = Object.keys(inputSchema.properties);
    let named = 0;
    for (const key in args) if (Object.hasOwn(args, key)) named++;
    // A few names too many are each named below; a flood of them is refused on its count.
    if (named > known.length + MOST_FAULTS_NAMED)
      return `Invalid arguments for ${tool}: the call names ${named} arguments, and ${tool} takes at most ${known.length}${known.length > 0 ? ` (${quoted(known)})` : ""}. Unknown arguments are refused.`;
  }
  if (validate(args)) return undefined;
  const errors = validate.errors ?? [];
  // A value of the right type that the schema still refuses (out of range, not one of the
  // choices, a fraction where a whole number is wanted) is left to the tool's own checks, which
  // round it or refuse it with a sentence that says what to send instead.
  const wrongKind = (error: ErrorObject) =>
    error.keyword === "type" && !(typeof valueAt(args, error.instancePath) === "number" && typeWords((error.params as { type: unknown }).type).includes("an integer"));
  if (!errors.some((error) => error.keyword === "additionalProperties" || wrongKind(error))) return undefined;
  return argumentErrorText(tool, inputSchema, errors, args);
}

/**
 * The refusal of arguments that do not match the tool's input schema: it names the first few
 * faults and counts the others, in time linear in the number of errors.
 */
export function argumentErrorText(tool: string, inputSchema: Record<string, unknown>, errors: readonly ErrorObject[], args: unknown): string {
  const seen = new Set<string>();
  const faults: string[] = [];
  let unnamed = 0;
  let unknownNamed = false;
  for (const error of errors) {
    const key = `${error.instancePath}\u0000${error.schemaPath}\u0000${JSON.stringify(error.params)}`;
    if (seen.has(key)) continue;
    seen.add(key);
    if (faults.length >= MOST_FAULTS_NAMED) {
      unnamed++;
      continue;
    }
    const where = argumentPath(error.instancePath);
    const inside = where === "" ? "" : ` in ${where}`;
    let fault: string;
    if (error.keyword === "additionalProperties") {
      unknownNamed = true;
      const unknown = String((error.params as { additionalProperty: string }).additionalProperty);
      const parent = schemaAt(inputSchema, error.schemaPath.replace(/\/additionalProperties$/, ""));
      const known = isObject(parent?.properties) ? Object.keys(parent.properties) : [];
      const near = known.find((name) => name.toLowerCase() === unknown.toLowerCase());
      fault = `unknown argument "${unknown}"${inside}${near ? ` (did you mean "${near}"?)` : known.length > 0 ? ` (it takes ${quoted(known)})` : ""}`;
    } else if (error.keyword === "required") {
      fault = `"${String((error.params as { missingProperty: string }).missingProperty)}" is required${inside}`;
    } else if (error.keyword === "type") {
      const allowed = (error.params as { type: unknown }).type;
      fault = `${where || "the arguments"} must be ${typeWords(allowed)}, not ${valueKind(valueAt(args, error.instancePath))}`;
    } else if (error.keyword === "enum") {
      fault = `${where || "the arguments"} must be one of ${quoted((error.params as { allowedValues: unknown[] }).allowedValues)}`;
    } else {
      fault = `${where || "the arguments"} ${error.message ?? "does not match the schema"}`;
    }
    if (!faults.includes(fault)) faults.push(fault);
  }
  const more = unnamed > 0 ? `; and ${unnamed} more fault${unnamed === 1 ? "" : "s"}` : "";
  return `Invalid arguments for ${tool}: ${faults.join("; ")}${more}.${unknownNamed ? " Unknown arguments are refused." : ""}`;
}

/** Copies a tool's result, giving every path to a page of the site its full address beside it. */
export function addPageUrls(value: unknown, origin: string): unknown {
  if (Array.isArray(value)) return value.map((item) => addPageUrls(item, origin));
  if (typeof value !== "object" || value === null) return value;
  const copy: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) {
    copy[key] = addPageUrls(member, origin);
    if ((key === "editorPath" || key === "sharePath") && typeof member === "string" && member.startsWith("/"))
      copy[key === "editorPath" ? "editorUrl" : "shareUrl"] = origin + member;
  }
  return copy;
}

const leadingTags = [
  /^\[CONVEX [^\]]*\]\s*/,
  /^\[Request ID: [^\]]*\]\s*/,
  /^Server Error\s*/,
  /^Uncaught (?:ConvexError|Error):\s*/,
];

/** The text an agent sees for a failed tool call: the failure's own words, without the cloud's tags. */
export function toolErrorText(error: unknown): string {
  if (isObject(error) && "data" in error) {
    const data = error.data;
    if (typeof data === "string" && data.trim() !== "") return data.trim();
    if (isObject(data) && typeof data.message === "string") return data.message;
  }
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  let text = message;
  for (const tag of leadingTags) text = text.replace(tag, "");
  text = (text.split("\n")[0] ?? "").trim();
  return text !== "" ? text : "Tovrenic could not complete the request. Try again.";
}
