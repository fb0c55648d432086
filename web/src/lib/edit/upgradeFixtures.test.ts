/// <reference types="vite/client" />
// The old edit-state shapes shared with the native library: the page's upgrade must write the
// same text as the native one for each of them.
import { describe, expect, it } from "vitest";
import { isJsonObject, readStoredJson, storedJsonText } from "./json";
import { upgradeEditState } from "./upgrade";

const files = import.meta.glob("../../../../tests/support/fixtures/edit-state/*.json", {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const cases = Object.keys(files)
  .filter((path) => path.endsWith(".input.json"))
  .map((path) => [path.replace(/^.*\//, "").replace(/\.input\.json$/, ""), path] as const);

describe("edit-state upgrade fixtures", () => {
  it("are present", () => {
    expect(cases.length).toBeGreaterThan(0);
  });

  it.each(cases)("%s upgrades to the expected text", (_, inputPath) => {
    const input = readStoredJson(files[inputPath]);
    const upgraded = isJsonObject(input) ? upgradeEditState(input) : input;
    const expected = files[inputPath.replace(/\.input\.json$/, ".expected.json")];
    expect(storedJsonText(upgraded) + "\n").toBe(expected);
  });
});
