// The value rules shared by the members of an edit state: numbers fall back to a default and
// are clamped, colours and ids are checked, texts are cut by characters (code points).

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}

export function numberIn(value: unknown, fallback: number, min: number, max: number): number {
  return clamp(isFiniteNumber(value) ? value : fallback, min, max);
}

export function roundTo(value: number, decimals: number): number {
  const factor = 10 ** decimals;
  return Math.round(value * factor) / factor;
}

export function cutText(text: string, maxCharacters: number): string {
  const characters = Array.from(text);
  return characters.length <= maxCharacters ? text : characters.slice(0, maxCharacters).join("");
}

export function characterCount(text: string): number {
  return Array.from(text).length;
}

// Trimmed and cut; empty when the value is not a text.
export function cleanText(value: unknown, maxCharacters: number): string {
  return typeof value === "string" ? cutText(value.trim(), maxCharacters) : "";
}

export function itemId(value: unknown): string | undefined {
  const id = cleanText(value, 80);
  return id === "" ? undefined : id;
}

export function isSafeId(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z0-9_-]{1,80}$/.test(value);
}

export function isMediaId(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z0-9_;.-]{1,100}$/.test(value);
}

export function colour(value: unknown, fallback: string, allowTransparent = false): string {
  return validColour(value, allowTransparent) ?? fallback;
}

export function validColour(value: unknown, allowTransparent = false): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.trim().toLowerCase();
  if (allowTransparent && text === "transparent") return text;
  return /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/.test(text) ? text : undefined;
}

export function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : undefined;
}

export function trueOnlyWhenTrue(value: unknown): boolean {
  return value === true;
}

export function falseOnlyWhenFalse(value: unknown): boolean {
  return value !== false;
}

// Reads at most `limit` entries of a list; anything that is not a list reads as empty.
export function firstEntries(value: unknown, limit: number): unknown[] {
  return Array.isArray(value) ? value.slice(0, limit) : [];
}
