// Edit states go to the native side in the current shape. Older shapes are upgraded by the edit
// model once it is part of the page; until then a state is sent as the editor holds it.
import type { JsonValue } from "./commands";

export function currentEditState(editState: unknown): JsonValue {
  return editState as JsonValue;
}
