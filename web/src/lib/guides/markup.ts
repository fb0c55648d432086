// The small inline markup of a guide's free texts: backslash escapes, `code`, **strong**,
// *emphasis* and [label](address) links, nested at most four deep. Texts are turned into plain
// text or HTML from the same parse.

export type InlineNode =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "strong"; children: InlineNode[] }
  | { kind: "em"; children: InlineNode[] }
  | { kind: "link"; href: string; children: InlineNode[] };

const ESCAPABLE = new Set(["\\", "*", "`", "[", "]", "(", ")", "_"]);
const MAX_DEPTH = 4;

function isEscape(text: string, at: number): boolean {
  return text[at] === "\\" && at + 1 < text.length && ESCAPABLE.has(text[at + 1]);
}

// The end of the code span opening at `at` (the index of its closing backquote), or -1.
function codeSpanEnd(text: string, at: number): number {
  for (let index = at + 1; index < text.length; index++) {
    if (isEscape(text, index)) {
      index++;
      continue;
    }
    if (text[index] === "`") return index > at + 1 ? index : -1;
  }
  return -1;
}

// Finds `closing` from `from` on, skipping escaped characters and code spans; with
// `skipDoubleStars`, pairs of stars are stepped over (for the end of an emphasis).
function findClosing(text: string, from: number, closing: string, skipDoubleStars = false): number {
  for (let index = from; index < text.length; index++) {
    if (isEscape(text, index)) {
      index++;
      continue;
    }
    if (text[index] === "`") {
      const end = codeSpanEnd(text, index);
      if (end !== -1) {
        index = end;
        continue;
      }
    }
    if (skipDoubleStars && text.startsWith("**", index)) {
      index++;
      continue;
    }
    if (text.startsWith(closing, index)) return index;
  }
  return -1;
}

function isLinkAddress(address: string): boolean {
  if (address.startsWith("mailto:")) return true;
  return webAddress(address) !== undefined;
}

// A web address as guides accept it: absolute http or https, no white space, no user name or
// password, at most 2,000 characters; answered in its normalised form.
export function webAddress(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.trim();
  if (text === "" || text.length > 2000 || /\s/.test(text)) return undefined;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  if (url.username !== "" || url.password !== "") return undefined;
  return url.href;
}

export function parseInline(text: string, depth = 1): InlineNode[] {
  const nodes: InlineNode[] = [];
  let literal = "";
  const flush = () => {
    if (literal !== "") nodes.push({ kind: "text", text: literal });
    literal = "";
  };
  const nested = (inner: string) => (depth >= MAX_DEPTH ? [{ kind: "text" as const, text: inner }] : parseInline(inner, depth + 1));

  let index = 0;
  while (index < text.length) {
    const char = text[index];
    if (isEscape(text, index)) {
      literal += text[index + 1];
      index += 2;
      continue;
    }
    if (char === "`") {
      const end = codeSpanEnd(text, index);
      if (end !== -1) {
        flush();
        nodes.push({ kind: "code", text: text.slice(index + 1, end) });
        index = end + 1;
        continue;
      }
    }
    if (text.startsWith("**", index)) {
      const end = findClosing(text, index + 2, "**");
      if (end > index + 2) {
        flush();
        nodes.push({ kind: "strong", children: nested(text.slice(index + 2, end)) });
        index = end + 2;
        continue;
      }
    }
    if (char === "*" && text[index + 1] !== "*" && text[index + 1] !== " " && index + 1 < text.length) {
      const end = findClosing(text, index + 1, "*", true);
      if (end > index + 1) {
        flush();
        nodes.push({ kind: "em", children: nested(text.slice(index + 1, end)) });
        index = end + 1;
        continue;
      }
    }
    if (char === "[") {
      const labelEnd = findClosing(text, index + 1, "]");
      if (labelEnd !== -1 && text[labelEnd + 1] === "(") {
        const addressEnd = findClosing(text, labelEnd + 2, ")");
        const address = addressEnd === -1 ? "" : text.slice(labelEnd + 2, addressEnd);
        if (addressEnd !== -1 && isLinkAddress(address)) {
          flush();
          nodes.push({ kind: "link", href: address, children: nested(text.slice(index + 1, labelEnd)) });
          index = addressEnd + 1;
          continue;
        }
      }
    }
    literal += char;
    index++;
  }
  flush();
  return nodes;
}

function plainOf(nodes: InlineNode[]): string {
  return nodes
    .map((node) => {
      switch (node.kind) {
        case "text":
        case "code":
          return node.text;
        case "strong":
        case "em":
          return plainOf(node.children);
        case "link": {
          const label = plainOf(node.children);
          return label === "" || label === node.href ? node.href : `${label} (${node.href})`;
        }
      }
    })
    .join("");
}

export function inlinePlainText(text: string): string {
  return plainOf(parseInline(text));
}

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function htmlText(text: string): string {
  return escapeHtml(text).replace(/\n/g, "<br>");
}

function htmlOf(nodes: InlineNode[]): string {
  return nodes
    .map((node) => {
      switch (node.kind) {
        case "text":
          return htmlText(node.text);
        case "code":
          return `<code>${htmlText(node.text)}</code>`;
        case "strong":
          return `<strong>${htmlOf(node.children)}</strong>`;
        case "em":
          return `<em>${htmlOf(node.children)}</em>`;
        case "link":
          return `<a href="${escapeHtml(node.href)}" rel="noopener noreferrer nofollow">${htmlOf(node.children)}</a>`;
      }
    })
    .join("");
}

export function inlineHtml(text: string): string {
  return htmlOf(parseInline(text));
}

// A control's name as generated texts show it: strong, with the markup characters escaped.
export function strongName(name: string): string {
  return `**${name.replace(/[\\*`[\]]/g, (char) => `\\${char}`)}**`;
}
