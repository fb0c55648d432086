import { describe, expect, test } from "vitest";
import { findSensitiveText, maskSensitiveText, passesLuhn, sensitiveChipLabel, suggestRedactions } from "./sensitive";

const kinds = (text: string, terms?: string[]) => findSensitiveText(text, terms).map((finding) => [finding.kind, finding.text]);

describe("finding private values", () => {
  test.each([
    ["an e-mail address", "write to ana.lee+work@mail.example.org today", [["email", "ana.lee+work@mail.example.org"]]],
    ["a card in groups of four that passes the Luhn check", "card 4111 1111 1111 1111 ok", [["card", "4111 1111 1111 1111"]]],
    ["a card written with hyphens", "4111-1111-1111-1111", [["card", "4111-1111-1111-1111"]]],
    ["an ID number", "SSN 123-45-6789.", [["ssn", "123-45-6789"]]],
    ["an ID number touching other digits", "1123-45-67890", []],
    ["an account number", "IBAN DE89 3704 0044 0532 0130 00 paid", [["iban", "DE89 3704 0044 0532 0130 00"]]],
    ["a phone number with 11 digits", "call +1 415-555-2671 now", [["phone", "+1 415-555-2671"]]],
    ["a phone number with parentheses", "(415) 555-2671", [["phone", "(415) 555-2671"]]],
    ["a phone number with 9 digits", "call 41 555 2671", []],
    ["an IP address", "host 192.168.10.254 up", [["ip", "192.168.10.254"]]],
    ["an IP address part out of range", "host 192.168.10.256 up", []],
    ["a version number with five parts", "1.2.3.4.5", []],
    ["a payment key", "key sk_live_abcdEFGH1234 set", [["secret", "sk_live_abcdEFGH1234"]]],
    ["a code host token", "ghp_0123456789abcdefghijABCD", [["secret", "ghp_0123456789abcdefghijABCD"]]],
    ["a cloud access key id", "AKIAIOSFODNN7EXAMPLE", [["secret", "AKIAIOSFODNN7EXAMPLE"]]],
    ["a chat token", "xoxb-1234567890-abc", [["secret", "xoxb-1234567890-abc"]]],
    ["a JSON web token", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", [["secret", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"]]],
    ["40 lower-case letters", "a".repeat(20) + "bcdefghijklmnopqrstu", []],
    ["a long mixed key with 12 distinct characters", "token Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z== end", [["secret", "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z=="]]],
    ["an extra term ignoring case", "Project ORION launches", [["custom", "ORION"]]],
  ])("%s", (_name, text, expected) => {
    const terms = text.includes("ORION") ? ["  orion "] : undefined;
    expect(kinds(text, terms)).toEqual(expected);
  });

  test("a card number with one digit changed is no card", () => {
    expect(findSensitiveText("card 4111 1111 1111 1112 ok").some((finding) => finding.kind === "card")).toBe(false);
  });

  test("an extra term shorter than two characters is ignored", () => {
    expect(kinds("a b c", ["a", " "])).toEqual([]);
  });

  test("overlapping findings keep the earliest, then the longest, then the lower priority number", () => {
    // "Bob@x.com" is both a custom term and an e-mail address; the custom term starts first here.
    expect(kinds("Bob@example.com", ["bob@example"])).toEqual([["email", "Bob@example.com"]]);
    expect(kinds("Bob@example.com", ["bob@example.com"])).toEqual([["custom", "Bob@example.com"]]);
    expect(kinds("x Bob@example.com", ["x bob"])).toEqual([["custom", "x Bob"]]);
  });

  test("examines only the first 20,000 units", () => {
    const padding = "x ".repeat(9_995);
    expect(kinds(`${padding}a@b.io`)).toEqual([["email", "a@b.io"]]);
    expect(kinds(`${padding}xxxxxxxxxx a@b.io`)).toEqual([]);
  });

  test("masks every finding with three bullets", () => {
    expect(maskSensitiveText("mail ana@example.com or call (415) 555-2671.")).toBe("mail ••• or call •••.");
  });

  test("the Luhn check needs 13 digits", () => {
    expect(passesLuhn("4111111111111111")).toBe(true);
    expect(passesLuhn("0")).toBe(false);
    expect(passesLuhn("000000000000")).toBe(false);
  });

  test("chip labels, with a fallback for other kinds", () => {
    expect(sensitiveChipLabel("card")).toBe("Card number");
    expect(sensitiveChipLabel("other")).toBe("Private text");
  });
});

describe("suggestions from recognised text", () => {
  test("an address split around the at sign is one suggestion covering both words", () => {
    const line = {
      text: "Contact ana @ example.com today",
      rect: { x: 100, y: 50, width: 310, height: 20 },
      words: [
        { start: 0, end: 7, rect: { x: 100, y: 50, width: 70, height: 20 } },
        { start: 8, end: 11, rect: { x: 180, y: 50, width: 30, height: 20 } },
        { start: 12, end: 13, rect: { x: 215, y: 50, width: 10, height: 20 } },
        { start: 14, end: 25, rect: { x: 230, y: 50, width: 110, height: 20 } },
        { start: 26, end: 31, rect: { x: 350, y: 50, width: 60, height: 20 } },
      ],
    };
    expect(suggestRedactions([line], { idPrefix: "shot-r" })).toEqual([
      { id: "shot-r-1", rect: { x: 177, y: 47, width: 166, height: 26 }, kind: "email", source: "ocr" },
    ]);
  });

  test("without words the box is the finding's share of the line, cut at the image's edge", () => {
    const [suggestion] = suggestRedactions([{ text: "192.168.0.1", rect: { x: 0, y: 1, width: 110, height: 10 } }], { source: "manual" });
    expect(suggestion).toEqual({ id: "redact-1", rect: { x: 0, y: 0, width: 112, height: 13 }, kind: "ip", source: "manual" });
  });

  test("skips lines without text or rectangle, numbers across lines and stops at the maximum", () => {
    const line = (text: string) => ({ text, rect: { x: 10, y: 10, width: 100, height: 10 } });
    const lines = [{ text: "a@b.io" }, line(""), ...Array.from({ length: 60 }, () => line("a@b.io c@d.io"))];
    const suggestions = suggestRedactions(lines);
    expect(suggestions).toHaveLength(100);
    expect(suggestions[99].id).toBe("redact-100");
  });
});
