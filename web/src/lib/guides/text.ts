// The value rules of guide documents. Lengths are UTF-16 code units; cutting keeps the first ones.

const CONTROL_CHARACTERS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/g;

// Line breaks made LF, control characters other than tab and LF removed, cut to `limit`, and
// trimmed after the cut when asked. A value that is not a text is the empty text.
export function multiLine(value: unknown, limit: number, trimmed = false): string {
  if (typeof value !== "string") return "";
  const cleaned = value.replace(/\r\n?/g, "\n").replace(CONTROL_CHARACTERS, "").slice(0, limit);
  return trimmed ? cleaned.trim() : cleaned;
}

// One line: every run of white space one blank, trimmed and cut to `limit`.
export function singleLine(value: unknown, limit: number): string {
  return multiLine(value, limit * 2).replace(/\s+/g, " ").trim().slice(0, limit);
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function clamped(value: unknown, min: number, max: number, fallback: number): number {
  return isFiniteNumber(value) ? Math.min(Math.max(value, min), max) : fallback;
}

export function isBlockId(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z0-9_-]{1,64}$/.test(value);
}

export function isImageId(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z0-9._:;/-]{1,200}$/.test(value);
}

export function isVideoId(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z0-9_;-]{1,64}$/.test(value);
}

export function colour(value: unknown): string | undefined {
  return typeof value === "string" && /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(value) ? value.toLowerCase() : undefined;
}

export function timestampMs(value: unknown): number | undefined {
  return isFiniteNumber(value) && value >= 0 ? Math.round(value) : undefined;
}

function randomHex(digits: number): string {
  const bytes = new Uint8Array(Math.ceil(digits / 2));
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let index = 0; index < bytes.length; index++) bytes[index] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0"))
    .join("")
    .slice(0, digits);
}

// A prefix, a hyphen and 12 random lower-case hexadecimal digits: "step-0a1b2c3d4e5f".
export function newId(prefix: string): string {
  return `${prefix}-${randomHex(12)}`;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : undefined;
}
