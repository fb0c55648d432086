// Edit states go to the native side in the current shape. A value that is not an object is sent
// as it is, so the native side refuses it instead of storing an empty edit.
import type { JsonValue } from "./commands";
import { isJsonObject } from "../lib/edit/json";
import { upgradeEditState } from "../lib/edit/upgrade";

export function currentEditState(editState: unknown): JsonValue {
  return (isJsonObject(editState) ? upgradeEditState(editState) : editState) as JsonValue;
}
