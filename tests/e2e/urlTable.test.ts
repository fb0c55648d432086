// The URL table the native URL module is tested on, checked here against Node's own URL and
// URLSearchParams, so that both sides answer to the same rules.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

interface UrlRow {
  input: string;
  base?: string;
  href?: string;
  origin?: string;
  failure?: boolean;
}
interface FormRow {
  text: string;
  pairs: [string, string][];
  encodeOnly?: boolean;
}

const table: { urls: UrlRow[]; forms: FormRow[] } = JSON.parse(
  readFileSync(fileURLToPath(new URL("../support/fixtures/url-cases.json", import.meta.url)), "utf8"),
);

describe("the URL table", () => {
  it.each(table.urls.map((row) => [row.input, row] as const))("%j", (_, row) => {
    if (row.failure) {
      expect(URL.canParse(row.input, row.base)).toBe(false);
      return;
    }
    const url = new URL(row.input, row.base);
    expect(url.href).toBe(row.href);
    expect(url.origin).toBe(row.origin);
  });

  it.each(table.forms.map((row) => [row.text, row] as const))("form %j", (_, row) => {
    if (row.encodeOnly) expect(new URLSearchParams(row.pairs).toString()).toBe(row.text);
    else expect([...new URLSearchParams(row.text)]).toEqual(row.pairs);
  });
});
