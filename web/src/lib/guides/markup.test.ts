import { describe, expect, test } from "vitest";
import { inlineHtml, inlinePlainText, strongName, webAddress } from "./markup";

describe("inline markup", () => {
  test.each([
    ["plain text", "Open the app", "Open the app", "Open the app"],
    ["strong", "Click **Save**", "Click Save", "Click <strong>Save</strong>"],
    ["emphasis", "an *important* step", "an important step", "an <em>important</em> step"],
    ["code", "type `ls -la`", "type ls -la", "type <code>ls -la</code>"],
    ["escaped stars", "5 \\* 3 \\*\\*", "5 * 3 **", "5 * 3 **"],
    ["a star followed by a blank", "a * b * c", "a * b * c", "a * b * c"],
    ["an unclosed strong", "**open", "**open", "**open"],
    ["an empty strong", "****", "****", "****"],
    ["emphasis around strong", "*a **b** c*", "a b c", "<em>a <strong>b</strong> c</em>"],
    ["markup inside code stays literal", "`**x**`", "**x**", "<code>**x**</code>"],
    ["a closing mark inside code is skipped", "**a `**` b**", "a ** b", "<strong>a <code>**</code> b</strong>"],
    ["a link", "[Help](https://example.com/help)", "Help (https://example.com/help)", '<a href="https://example.com/help" rel="noopener noreferrer nofollow">Help</a>'],
    ["a link whose label is its address", "[https://a.example/](https://a.example/)", "https://a.example/", '<a href="https://a.example/" rel="noopener noreferrer nofollow">https://a.example/</a>'],
    ["a mail link", "[Write](mailto:help@example.com)", "Write (mailto:help@example.com)", '<a href="mailto:help@example.com" rel="noopener noreferrer nofollow">Write</a>'],
    ["a link with another scheme stays literal", "[x](javascript:alert(1))", "[x](javascript:alert(1))", "[x](javascript:alert(1))"],
    ["HTML characters and line breaks", "<b> & \"q\" 'a'\nnext", "<b> & \"q\" 'a'\nnext", "&lt;b&gt; &amp; &quot;q&quot; &#39;a&#39;<br>next"],
    ["a backslash before another character stays", "C:\\path", "C:\\path", "C:\\path"],
  ])("%s", (_name, text, plain, html) => {
    expect(inlinePlainText(text)).toBe(plain);
    expect(inlineHtml(text)).toBe(html);
  });

  test("marks nest: a link inside emphasis inside strong", () => {
    expect(inlineHtml("**a *b [c](https://x.example/) b* a**")).toBe(
      '<strong>a <em>b <a href="https://x.example/" rel="noopener noreferrer nofollow">c</a> b</em> a</strong>',
    );
  });

  test("an emphasis ends at the first single star, stepping over pairs of stars", () => {
    expect(inlineHtml("*a **b** c*")).toBe("<em>a <strong>b</strong> c</em>");
    expect(inlineHtml("*a **b *c")).toBe("<em>a **b </em>c");
  });

  test("a generated control name is strong with its markup characters escaped", () => {
    const name = strongName("Save *all* [now]");
    expect(name).toBe("**Save \\*all\\* \\[now\\]**");
    expect(inlinePlainText(name)).toBe("Save *all* [now]");
  });
});

describe("web addresses", () => {
  test.each([
    ["https://example.com", "https://example.com/"],
    ["  http://example.com/a?b=1  ", "http://example.com/a?b=1"],
    ["https://user@example.com", undefined],
    ["ftp://example.com", undefined],
    ["https://exa mple.com", undefined],
    ["example.com", undefined],
    [`https://example.com/${"a".repeat(2000)}`, undefined],
    [42, undefined],
  ])("%s gives %s", (input, expected) => {
    expect(webAddress(input)).toBe(expected);
  });
});
