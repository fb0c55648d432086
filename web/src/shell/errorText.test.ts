import { describe, expect, it } from "vitest";
import { errorText } from "./errorText";

describe("errorText", () => {
  it.each([
    ["a rejection text", "Enter a title", undefined, "Enter a title"],
    ["an empty text", "", "Could not rename the recording", ""],
    ["an Error", new Error("Disk full"), "Could not save", "Disk full"],
    ["no value with a fallback", undefined, "Could not rename the recording", "Could not rename the recording"],
    ["no value without a fallback", undefined, undefined, "Something went wrong"],
    ["null", null, undefined, "Something went wrong"],
    ["an object", { code: 3 }, "Could not save", "Could not save"],
  ])("gives %s as the message", (_, error, fallback, expected) => {
    expect(errorText(error, fallback)).toBe(expected);
  });
});
