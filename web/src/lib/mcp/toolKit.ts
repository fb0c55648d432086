// Small pieces shared by the tool catalogue: schemas, annotations and argument checks.
import type { Tool } from "./protocol";

export class McpToolError extends Error {}

export const fail = (text: string): never => {
  throw new McpToolError(text);
};

export const readOnly = { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false };
export const writes = { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: false };

export function schema(properties: Record<string, unknown>, required: string[] = []): Record<string, unknown> {
  return { type: "object", properties, ...(required.length ? { required } : {}), additionalProperties: false };
}

export function defineTool<B>(tool: Omit<Tool<B>, "write"> & { write?: boolean }): Tool<B> {
  return { ...tool, write: tool.write ?? tool.annotations.readOnlyHint !== true };
}

/** A required non-empty text argument. */
export function requiredText(args: Record<string, unknown>, field: string): string {
  const value = args[field];
  if (typeof value !== "string" || value.trim() === "") fail(`${field} is required.`);
  return value as string;
}

export function optionalRevision(args: Record<string, unknown>, message: string): number | undefined {
  const value = args.expectedRevision;
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0) fail(message);
  return value as number;
}

export function optionalChoice<T extends string>(
  args: Record<string, unknown>,
  field: string,
  choices: readonly T[],
  message: string,
): T | undefined {
  const value = args[field];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string" || !(choices as readonly string[]).includes(value)) fail(message);
  return value as T;
}
