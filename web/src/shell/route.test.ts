import { describe, expect, it } from "vitest";
import { viewNameFromHash } from "./route";

describe("viewNameFromHash", () => {
  it.each([
    ["", "main"],
    ["#", "main"],
    ["#recorder", "recorder"],
    ["#area-picker?display=7", "area-picker"],
    ["#editor/abc", "editor"],
  ])("%j names the view %j", (hash, view) => {
    expect(viewNameFromHash(hash)).toBe(view);
  });
});
