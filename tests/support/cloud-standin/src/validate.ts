// Argument validators in the style of the cloud database's: a call whose arguments do not match
// fails with an ArgumentValidationError before the function runs.
import { isObject, type Json } from "./util.js";

export type Validator =
  | { type: "string" | "number" | "boolean" | "any" | "null" }
  | { type: "id"; table: string }
  | { type: "literal"; value: string }
  | { type: "union"; members: Validator[] }
  | { type: "array"; element: Validator }
  | { type: "object"; fields: Record<string, Validator>; optional: Set<string> }
  | { type: "optional"; inner: Validator };

export const v = {
  string: (): Validator => ({ type: "string" }),
  number: (): Validator => ({ type: "number" }),
  boolean: (): Validator => ({ type: "boolean" }),
  any: (): Validator => ({ type: "any" }),
  null: (): Validator => ({ type: "null" }),
  id: (table: string): Validator => ({ type: "id", table }),
  literal: (value: string): Validator => ({ type: "literal", value }),
  union: (...members: Validator[]): Validator => ({ type: "union", members }),
  nullable: (inner: Validator): Validator => ({ type: "union", members: [inner, { type: "null" }] }),
  array: (element: Validator): Validator => ({ type: "array", element }),
  optional: (inner: Validator): Validator => ({ type: "optional", inner }),
  object: (fields: Record<string, Validator>): Validator => {
    const plain: Record<string, Validator> = {};
    const optional = new Set<string>();
    for (const [name, field] of Object.entries(fields)) {
      if (field.type === "optional") {
        optional.add(name);
        plain[name] = field.inner;
      } else plain[name] = field;
    }
    return { type: "object", fields: plain, optional };
  },
};

export function describe(validator: Validator): string {
  switch (validator.type) {
    case "id":
      return `v.id("${validator.table}")`;
    case "literal":
      return `v.literal("${validator.value}")`;
    case "union":
      return `v.union(${validator.members.map(describe).join(", ")})`;
    case "array":
      return `v.array(${describe(validator.element)})`;
    case "optional":
      return `v.optional(${describe(validator.inner)})`;
    case "object":
      return `v.object({${Object.entries(validator.fields)
        .map(([name, field]) => `${name}: ${validator.optional.has(name) ? `v.optional(${describe(field)})` : describe(field)}`)
        .join(", ")}})`;
    default:
      return `v.${validator.type}()`;
  }
}

export const ID_PATTERN = /^[a-z0-9]{32}$/;

// Answers null when the value matches, else the error text.
export function validate(validator: Validator, value: Json | undefined, path = ""): string | null {
  const mismatch = () =>
    `ArgumentValidationError: Value does not match validator.\nPath: ${path || "."}\nValue: ${JSON.stringify(value)}\nValidator: ${describe(validator)}`;
  switch (validator.type) {
    case "any":
      return value === undefined ? mismatch() : null;
    case "string":
    case "boolean":
    case "number":
      return typeof value === validator.type && (validator.type !== "number" || Number.isFinite(value)) ? null : mismatch();
    case "null":
      return value === null ? null : mismatch();
    case "id":
      return typeof value === "string" && ID_PATTERN.test(value) ? null : mismatch();
    case "literal":
      return value === validator.value ? null : mismatch();
    case "union":
      return validator.members.some((member) => validate(member, value, path) === null) ? null : mismatch();
    case "optional":
      return value === undefined ? null : validate(validator.inner, value, path);
    case "array": {
      if (!Array.isArray(value)) return mismatch();
      for (let i = 0; i < value.length; i++) {
        const error = validate(validator.element, value[i], `${path}[${i}]`);
        if (error) return error;
      }
      return null;
    }
    case "object": {
      if (!isObject(value)) return mismatch();
      for (const name of Object.keys(value)) {
        if (!(name in validator.fields))
          return `ArgumentValidationError: Object contains extra field \`${name}\` that is not in the validator.\n\nObject: ${JSON.stringify(value)}\nValidator: ${describe(validator)}`;
      }
      for (const [name, field] of Object.entries(validator.fields)) {
        if (value[name] === undefined) {
          if (validator.optional.has(name)) continue;
          return `ArgumentValidationError: Object is missing the required field \`${name}\`. Consider wrapping the field validator in \`v.optional(...)\` if this is expected.\n\nObject: ${JSON.stringify(value)}\nValidator: ${describe(validator)}`;
        }
        const error = validate(field, value[name], `${path}.${name}`);
        if (error) return error;
      }
      return null;
    }
  }
}
