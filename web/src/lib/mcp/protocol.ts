// Answers the agent endpoint's JSON-RPC messages in the main window. Every message the native gate
// lets through arrives as "local-mcp-request"; the answer goes back with local_mcp_respond.
import { accessFromLevels, permissionRefusal, PERMISSION_SETTINGS, toolPermitted, unknownToolText, type Levels } from "./permissions";
import { INSTRUCTIONS } from "./instructions";
import { argumentValidators } from "./toolSchemas.generated.js";
import type { ErrorObject } from "ajv";

export const PROTOCOL_VERSIONS = ["2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"] as const;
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
        protocolVersion: (PROTOCOL_VERSIONS as readonly string[]).includes(requested) ? requested : PROTOCOL_VERSIONS[0],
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
      const args = isObject(params.arguments) ? params.arguments : {};
      // The tool's input schema decides which arguments exist: an unknown or misspelled one is
      // refused, naming it, before the tool runs. Values the schema refuses are refused by the
      // tool's own checks, whose sentences say what to send instead.
      const validate = Object.hasOwn(argumentValidators, name) ? argumentValidators[name] : undefined;
      if (validate && !validate(args)) {
        const errors = validate.errors ?? [];
        if (errors.some((error) => error.keyword === "additionalProperties"))
          return success(id, { content: [{ type: "text", text: argumentErrorText(name, tool.inputSchema, errors) }], isError: true });
      }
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

/** The refusal of arguments that do not match the tool's input schema, naming each fault. */
export function argumentErrorText(tool: string, inputSchema: Record<string, unknown>, errors: readonly ErrorObject[]): string {
  const faults: string[] = [];
  for (const error of errors) {
    const where = argumentPath(error.instancePath);
    const inside = where === "" ? "" : ` in ${where}`;
    let fault: string;
    if (error.keyword === "additionalProperties") {
      const unknown = String((error.params as { additionalProperty: string }).additionalProperty);
      const parent = schemaAt(inputSchema, error.schemaPath.replace(/\/additionalProperties$/, ""));
      const known = isObject(parent?.properties) ? Object.keys(parent.properties) : [];
      const near = known.find((name) => name.toLowerCase() === unknown.toLowerCase());
      fault = `unknown argument "${unknown}"${inside}${near ? ` (did you mean "${near}"?)` : known.length > 0 ? ` (it takes ${quoted(known)})` : ""}`;
    } else if (error.keyword === "required") {
      fault = `"${String((error.params as { missingProperty: string }).missingProperty)}" is required${inside}`;
    } else if (error.keyword === "enum") {
      fault = `${where || "the arguments"} must be one of ${quoted((error.params as { allowedValues: unknown[] }).allowedValues)}`;
    } else {
      fault = `${where || "the arguments"} ${error.message ?? "does not match the schema"}`;
    }
    if (!faults.includes(fault)) faults.push(fault);
  }
  return `Invalid arguments for ${tool}: ${faults.join("; ")}.`;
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
