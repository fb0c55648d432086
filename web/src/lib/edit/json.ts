// JSON values as the library stores them. The native side keeps whole numbers that were
// written with a fraction or an exponent (2.0, 3e0) as floats and writes them back so;
// JSON.parse cannot tell them apart, so `readStoredJson` wraps such numbers in JsonFloat.

export class JsonFloat {
  constructor(readonly value: number) {}
}

export type JsonValue = null | boolean | number | bigint | string | JsonFloat | JsonValue[] | JsonObject;
export type JsonObject = { [key: string]: JsonValue };

export function isJsonObject(value: unknown): value is JsonObject {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

export function asObject(value: unknown): JsonObject | undefined {
  return isJsonObject(value) ? value : undefined;
}

export function asArray(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

// Also for the member "__proto__", which plain assignment would not create.
export function setMember(object: JsonObject, key: string, value: JsonValue): void {
  Object.defineProperty(object, key, { value, enumerable: true, writable: true, configurable: true });
}

export function cloneJson<T>(value: T): T {
  if (Array.isArray(value)) return value.map(cloneJson) as T;
  if (isJsonObject(value)) {
    const copy: JsonObject = {};
    for (const [key, member] of Object.entries(value)) setMember(copy, key, cloneJson(member));
    return copy as T;
  }
  return value;
}

// Byte order of UTF-8 is code point order, which differs from JavaScript's UTF-16 order
// for characters above the surrogate range.
export function compareByCodePoints(a: string, b: string): number {
  const left = Array.from(a);
  const right = Array.from(b);
  const length = Math.min(left.length, right.length);
  for (let i = 0; i < length; i++) {
    const difference = left[i].codePointAt(0)! - right[i].codePointAt(0)!;
    if (difference !== 0) return difference;
  }
  return left.length - right.length;
}

export function storedJsonText(value: unknown): string {
  return writeValue(value, 2, 0);
}

export function compactJsonText(value: unknown): string {
  return writeValue(value, -1, 0);
}

function writeValue(value: unknown, indent: number, depth: number): string {
  if (value === null || value === undefined) return "null";
  if (typeof value === "boolean") return value ? "true" : "false";
  if (typeof value === "bigint") return value.toString();
  if (typeof value === "number") return writeNumber(value);
  if (value instanceof JsonFloat) return writeFloat(value.value);
  if (typeof value === "string") return writeString(value);
  const pretty = indent >= 0;
  const inner = pretty ? "\n" + " ".repeat(indent * (depth + 1)) : "";
  const outer = pretty ? "\n" + " ".repeat(indent * depth) : "";
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    const elements = value.map((element) => writeValue(element, indent, depth + 1));
    return "[" + inner + elements.join("," + inner) + outer + "]";
  }
  const entries = Object.entries(value as object).filter(([, member]) => member !== undefined);
  if (entries.length === 0) return "{}";
  entries.sort(([a], [b]) => compareByCodePoints(a, b));
  const colon = pretty ? ": " : ":";
  const members = entries.map(([key, member]) => writeString(key) + colon + writeValue(member, indent, depth + 1));
  return "{" + inner + members.join("," + inner) + outer + "}";
}

function writeNumber(value: number): string {
  if (Number.isInteger(value) && Math.abs(value) < 1e21) return BigInt(value).toString();
  return writeFloat(value);
}

// The shortest digits that read back to the same double, laid out as the native writer does:
// plain decimals for exponents -4 < n <= 15 (keeping ".0" on whole numbers), else d.ddde+NN.
export function writeFloat(value: number): string {
  if (!Number.isFinite(value)) return "null";
  if (value === 0) return Object.is(value, -0) ? "-0.0" : "0.0";
  const sign = value < 0 ? "-" : "";
  const [mantissa, exponentText] = Math.abs(value).toExponential().split("e");
  const digits = mantissa.replace(".", "");
  const k = digits.length;
  const n = Number(exponentText) + 1;
  if (k <= n && n <= 15) return sign + digits + "0".repeat(n - k) + ".0";
  if (0 < n && n <= 15) return sign + digits.slice(0, n) + "." + digits.slice(n);
  if (-4 < n && n <= 0) return sign + "0." + "0".repeat(-n) + digits;
  const exponent = n - 1;
  const magnitude = Math.abs(exponent);
  const exponentDigits = magnitude < 10 ? "0" + magnitude : String(magnitude);
  const head = k === 1 ? digits : digits[0] + "." + digits.slice(1);
  return sign + head + "e" + (exponent < 0 ? "-" : "+") + exponentDigits;
}

const shortEscapes: Record<string, string> = { "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r" };

function writeString(text: string): string {
  let out = '"';
  for (const character of text) {
    const code = character.codePointAt(0)!;
    if (character === '"' || character === "\\") out += "\\" + character;
    else if (code < 0x20) out += shortEscapes[character] ?? "\\u" + code.toString(16).padStart(4, "0");
    else if (code >= 0xd800 && code <= 0xdfff) out += "\ufffd";
    else out += character;
  }
  return out + '"';
}

// Reads JSON text keeping what JSON.parse loses: floats written as whole numbers and
// integers beyond 2^53. A key given twice keeps its later value.
export function readStoredJson(text: string): JsonValue {
  const reader = new JsonReader(text);
  reader.skipSpace();
  const value = reader.readValue();
  reader.skipSpace();
  if (!reader.atEnd()) reader.fail("Unexpected text after the JSON value");
  return value;
}

const stringPattern = /"(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"/y;
const numberPattern = /-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/y;

class JsonReader {
  private position = 0;
  constructor(private readonly text: string) {}

  atEnd(): boolean {
    return this.position >= this.text.length;
  }

  fail(message: string): never {
    throw new SyntaxError(`${message} at offset ${this.position}.`);
  }

  skipSpace(): void {
    while (!this.atEnd() && " \t\r\n".includes(this.text[this.position])) this.position++;
  }

  readValue(): JsonValue {
    const character = this.text[this.position];
    if (character === "{") return this.readObject();
    if (character === "[") return this.readArray();
    if (character === '"') return this.readString();
    if (character === "-" || (character >= "0" && character <= "9")) return this.readNumber();
    for (const [word, value] of [["true", true], ["false", false], ["null", null]] as const) {
      if (this.text.startsWith(word, this.position)) {
        this.position += word.length;
        return value;
      }
    }
    this.fail("Unexpected character");
  }

  private match(pattern: RegExp): RegExpExecArray | null {
    pattern.lastIndex = this.position;
    return pattern.exec(this.text);
  }

  private readObject(): JsonObject {
    const object: JsonObject = {};
    this.position++;
    this.skipSpace();
    if (this.text[this.position] === "}") {
      this.position++;
      return object;
    }
    for (;;) {
      this.skipSpace();
      if (this.text[this.position] !== '"') this.fail("Expected a member name");
      const key = this.readString();
      this.skipSpace();
      if (this.text[this.position] !== ":") this.fail("Expected a colon");
      this.position++;
      this.skipSpace();
      const value = this.readValue();
      setMember(object, key, value);
      this.skipSpace();
      const next = this.text[this.position++];
      if (next === "}") return object;
      if (next !== ",") this.fail("Expected a comma or a closing brace");
    }
  }

  private readArray(): JsonValue[] {
    const array: JsonValue[] = [];
    this.position++;
    this.skipSpace();
    if (this.text[this.position] === "]") {
      this.position++;
      return array;
    }
    for (;;) {
      this.skipSpace();
      array.push(this.readValue());
      this.skipSpace();
      const next = this.text[this.position++];
      if (next === "]") return array;
      if (next !== ",") this.fail("Expected a comma or a closing bracket");
    }
  }

  private readString(): string {
    const match = this.match(stringPattern);
    if (!match) this.fail("Malformed string");
    this.position += match[0].length;
    return JSON.parse(match[0]) as string;
  }

  private readNumber(): JsonValue {
    const match = this.match(numberPattern);
    if (!match) this.fail("Malformed number");
    this.position += match[0].length;
    const value = Number(match[0]);
    if (match[1] !== undefined || match[2] !== undefined) return Number.isInteger(value) ? new JsonFloat(value) : value;
    if (Number.isSafeInteger(value)) return value;
    const big = BigInt(match[0]);
    const fitsInteger = big >= -(2n ** 63n) && big < 2n ** 64n;
    return fitsInteger ? big : new JsonFloat(value);
  }
}
