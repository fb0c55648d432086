// Finding private values in text: keys and tokens, e-mail addresses, card, account, ID and phone
// numbers, IP addresses and extra terms. One detector serves typed values, narration and the
// text recognised in screenshots (which becomes suggested redactions).
import type { SuggestedRedaction } from "./document";

export type SensitiveKind = "password" | "secret" | "custom" | "email" | "card" | "iban" | "ssn" | "phone" | "ip" | "name";

export interface SensitiveFinding {
  kind: SensitiveKind;
  start: number;
  end: number;
  text: string;
}

const PRIORITY: Record<SensitiveKind, number> = { password: 0, secret: 0, custom: 1, email: 2, card: 3, iban: 4, ssn: 5, phone: 6, ip: 7, name: 8 };

export const HIDDEN_VALUE_PHRASE: Record<SensitiveKind, string> = {
  password: "your password",
  secret: "your key",
  custom: "the value",
  email: "your email address",
  card: "the card number",
  iban: "the account number",
  ssn: "the ID number",
  phone: "your phone number",
  ip: "the IP address",
  name: "the name",
};

const CHIP_LABEL: Partial<Record<string, string>> = {
  password: "Password field",
  secret: "Key or token",
  custom: "Custom term",
  email: "Email address",
  card: "Card number",
  iban: "Account number",
  ssn: "ID number",
  phone: "Phone number",
  ip: "IP address",
  name: "Name",
};

export function sensitiveChipLabel(kind: string): string {
  return CHIP_LABEL[kind] ?? "Private text";
}

const MAX_EXAMINED = 20_000;

function digitsOf(text: string): string {
  return text.replace(/\D/g, "");
}

export function passesLuhn(digits: string): boolean {
  if (digits.length < 13) return false;
  let sum = 0;
  for (let index = 0; index < digits.length; index++) {
    let digit = Number(digits[digits.length - 1 - index]);
    if (index % 2 === 1) {
      digit *= 2;
      if (digit > 9) digit -= 9;
    }
    sum += digit;
  }
  return sum % 10 === 0;
}

function looksLikeRandomKey(text: string): boolean {
  const classes = [/[a-z]/, /[A-Z]/, /[0-9]/].filter((pattern) => pattern.test(text)).length;
  return /[0-9]/.test(text) && classes >= 2 && new Set(text).size >= 12;
}

interface Detector {
  kind: SensitiveKind;
  pattern: RegExp;
  accept?: (match: string) => boolean;
}

// The published forms of keys and tokens: a payment service's secret, publishable and restricted
// keys; an AI service's API keys; a code host's personal, OAuth, user, server and refresh tokens;
// a chat service's bot, app, user and refresh tokens; a cloud provider's access key ids; JSON web
// tokens (whose first part starts with the encoding of `{"`).
const KNOWN_KEYS =
  /\b(?:(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{10,}|sk-[A-Za-z0-9_-]{20,}|gh[pousr]_[A-Za-z0-9]{20,}|xox[baprs]-[A-Za-z0-9-]{10,}|(?:AKIA|ASIA)[A-Z0-9]{16}\b|eyJ[A-Za-z0-9_-]{7,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{5,})/g;

const DETECTORS: Detector[] = [
  { kind: "secret", pattern: KNOWN_KEYS },
  { kind: "email", pattern: /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g },
  { kind: "card", pattern: /(?<!\d)(?:\d[ -]?){12,18}\d(?!\d)/g, accept: (match) => passesLuhn(digitsOf(match)) },
  { kind: "ssn", pattern: /(?<!\d)\d{3}-\d{2}-\d{4}(?!\d)/g },
  { kind: "iban", pattern: /\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: [A-Z0-9]{1,4})?\b/g },
  {
    kind: "phone",
    pattern: /(?<![\w.])(?:\+?\d{1,3}[ .-]?)?(?:\(\d{2,4}\)[ .-]?|\d{2,4}[ .-])\d{3,4}[ .-]?\d{3,4}(?!\w)/g,
    accept: (match) => {
      const count = digitsOf(match).length;
      return count >= 10 && count <= 15;
    },
  },
  { kind: "ip", pattern: /(?<![\d.])(?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(?![\d.])/g },
  { kind: "secret", pattern: /\b[A-Za-z0-9_-]{32,}={0,2}/g, accept: looksLikeRandomKey },
];

function scan(text: string, detector: Detector, findings: SensitiveFinding[]): void {
  const pattern = new RegExp(detector.pattern.source, detector.pattern.flags);
  for (let match = pattern.exec(text); match !== null; match = pattern.exec(text)) {
    if (match[0] === "") {
      pattern.lastIndex++;
      continue;
    }
    if (detector.accept && !detector.accept(match[0])) continue;
    findings.push({ kind: detector.kind, start: match.index, end: match.index + match[0].length, text: match[0] });
  }
}

function scanTerm(text: string, term: string, findings: SensitiveFinding[]): void {
  const wanted = term.trim();
  if (wanted.length < 2) return;
  const haystack = text.toLowerCase();
  const needle = wanted.toLowerCase();
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + needle.length))
    findings.push({ kind: "custom", start: at, end: at + needle.length, text: text.slice(at, at + needle.length) });
}

// The findings in the first 20,000 units of `text`, ordered by start, none overlapping.
export function findSensitiveText(text: string, extraTerms: readonly string[] = []): SensitiveFinding[] {
  const examined = text.slice(0, MAX_EXAMINED);
  const findings: SensitiveFinding[] = [];
  for (const detector of DETECTORS) scan(examined, detector, findings);
  for (const term of extraTerms) scanTerm(examined, term, findings);
  findings.sort((a, b) => a.start - b.start || b.end - b.start - (a.end - a.start) || PRIORITY[a.kind] - PRIORITY[b.kind]);
  const kept: SensitiveFinding[] = [];
  for (const finding of findings) {
    if (kept.length > 0 && finding.start < kept[kept.length - 1].end) continue;
    kept.push(finding);
  }
  return kept;
}

export function maskSensitiveText(text: string, extraTerms: readonly string[] = []): string {
  let masked = "";
  let from = 0;
  for (const finding of findSensitiveText(text, extraTerms)) {
    masked += text.slice(from, finding.start) + "•••";
    from = finding.end;
  }
  return masked + text.slice(from);
}

export interface RecognisedRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface RecognisedLine {
  text?: string;
  rect?: RecognisedRect;
  words?: { start: number; end: number; rect: RecognisedRect }[];
}

export interface SuggestOptions {
  max?: number;
  idPrefix?: string;
  source?: SuggestedRedaction["source"];
  extraTerms?: readonly string[];
}

// The line with white space around at signs removed (a recogniser often splits an address there),
// and for each character of the result its offset in the line.
function joinAtSigns(text: string): { text: string; offsets: number[] } {
  let joined = "";
  const offsets: number[] = [];
  for (let index = 0; index < text.length; index++) {
    const char = text[index];
    if (/\s/.test(char)) {
      if (index > 0 && text[index - 1] === "@") continue;
      let next = index;
      while (next < text.length && /\s/.test(text[next])) next++;
      if (text[next] === "@") continue;
    }
    joined += char;
    offsets.push(index);
  }
  offsets.push(text.length);
  return { text: joined, offsets };
}

function unionOf(rects: RecognisedRect[]): RecognisedRect {
  const left = Math.min(...rects.map((rect) => rect.x));
  const top = Math.min(...rects.map((rect) => rect.y));
  const right = Math.max(...rects.map((rect) => rect.x + rect.width));
  const bottom = Math.max(...rects.map((rect) => rect.y + rect.height));
  return { x: left, y: top, width: right - left, height: bottom - top };
}

function cutAtOrigin(rect: RecognisedRect): RecognisedRect {
  const cut = { ...rect };
  if (cut.x < 0) {
    cut.width += cut.x;
    cut.x = 0;
  }
  if (cut.y < 0) {
    cut.height += cut.y;
    cut.y = 0;
  }
  return cut;
}

export function suggestRedactions(lines: readonly RecognisedLine[], options: SuggestOptions = {}): SuggestedRedaction[] {
  const max = options.max ?? 100;
  const prefix = options.idPrefix ?? "redact";
  const source = options.source ?? "ocr";
  const suggestions: SuggestedRedaction[] = [];
  for (const line of lines) {
    if (suggestions.length >= max) break;
    if (!line.text || !line.rect) continue;
    const { rect } = line;
    const joined = joinAtSigns(line.text);
    const padding = Math.max(2, rect.height * 0.15);
    for (const finding of findSensitiveText(joined.text, options.extraTerms)) {
      if (suggestions.length >= max) break;
      const start = joined.offsets[finding.start];
      const end = joined.offsets[finding.end - 1] + 1;
      const words = (line.words ?? []).filter((word) => word.start < end && word.end > start);
      const box =
        words.length > 0
          ? (() => {
              const union = unionOf(words.map((word) => word.rect));
              return { x: union.x - padding, y: union.y - padding, width: union.width + 2 * padding, height: union.height + 2 * padding };
            })()
          : {
              x: rect.x + (rect.width * start) / line.text.length - padding,
              y: rect.y - padding,
              width: (rect.width * (end - start)) / line.text.length + 2 * padding,
              height: rect.height + 2 * padding,
            };
      suggestions.push({ id: `${prefix}-${suggestions.length + 1}`, rect: cutAtOrigin(box), kind: finding.kind as SuggestedRedaction["kind"], source });
    }
  }
  return suggestions;
}
