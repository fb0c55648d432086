// The validators of web/src/lib/mcp/toolSchemas.generated.js, by tool name.
import type { ErrorObject } from "ajv";

export interface ArgumentValidator {
  (value: unknown): boolean;
  errors?: ErrorObject[] | null;
}

export declare const argumentValidators: Readonly<Record<string, ArgumentValidator>>;
