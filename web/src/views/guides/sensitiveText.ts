// Finds text that a guide must not show as typed: keys, e-mail addresses, card and account numbers.
export type SensitiveKind = "secret" | "email" | "card" | "iban" | "ssn" | "phone" | "ip";

export interface SensitiveSpan {
  kind: SensitiveKind;
  start: number;
  end: number;
  text: string;
}

const priority: Record<SensitiveKind, number> = { secret: 0, email: 2, card: 3, iban: 4, ssn: 5, phone: 6, ip: 7 };

export const hiddenPhrase: Record<SensitiveKind, string> = {
  secret: "your key",
  email: "your email address",
  card: "the card number",
  iban: "the account number",
  ssn: "the ID number",
  phone: "your phone number",
  ip: "the IP address",
};

const digitsOf = (text: string) => text.replace(/\D/g, "");

function passesLuhn(digits: string): boolean {
  let sum = 0;
  for (let i = 0; i < digits.length; i += 1) {
    let digit = Number(digits[digits.length - 1 - i]);
    if (i % 2 === 1) {
      digit *= 2;
      if (digit > 9) digit -= 9;
    }
    sum += digit;
  }
  return sum % 10 === 0;
}

function looksLikeToken(text: string): boolean {
  const body = text.replace(/=+$/, "");
  const classes = [/[a-z]/, /[A-Z]/, /\d/].filter((pattern) => pattern.test(body)).length;
  return classes >= 2 && /\d/.test(body) && new Set(body).size >= 12;
}

const patterns: { kind: SensitiveKind; pattern: RegExp; keep?: (text: string) => boolean }[] = [
  { kind: "secret", pattern: /\b(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{10,}/g },
  { kind: "secret", pattern: /\bsk-[A-Za-z0-9_-]{20,}/g },
  { kind: "secret", pattern: /\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,}/g },
  { kind: "secret", pattern: /\bxox[baprs]-[A-Za-z0-9-]{10,}/g },
  { kind: "secret", pattern: /\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/g },
  { kind: "secret", pattern: /\beyJ[A-Za-z0-9_-]{7,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{5,}/g },
  { kind: "email", pattern: /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g },
  { kind: "card", pattern: /(?<!\d)(?:\d[ -]?){12,18}\d(?!\d)/g, keep: (text) => passesLuhn(digitsOf(text)) },
  { kind: "ssn", pattern: /(?<!\d)\d{3}-\d{2}-\d{4}(?!\d)/g },
  { kind: "iban", pattern: /\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,4})?\b/g },
  {
    kind: "phone",
    pattern: /(?<![\w.])(?:\+?\d{1,3}[ .-]?)?(?:\(\d{2,4}\)[ .-]?|\d{2,4}[ .-])\d{3,4}[ .-]?\d{3,4}(?!\w)/g,
    keep: (text) => digitsOf(text).length >= 10 && digitsOf(text).length <= 15,
  },
  {
    kind: "ip",
    pattern: /(?<![\d.])(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)(?![\d.])/g,
  },
  { kind: "secret", pattern: /\b[A-Za-z0-9_-]{32,}={0,2}/g, keep: looksLikeToken },
];

/** The sensitive spans of the first 20,000 characters, by position, without overlaps. */
export function findSensitiveText(text: string): SensitiveSpan[] {
  const searched = text.slice(0, 20000);
  const candidates: SensitiveSpan[] = [];
  for (const { kind, pattern, keep } of patterns) {
    for (const match of searched.matchAll(pattern)) {
      if (keep && !keep(match[0])) continue;
      const start = match.index ?? 0;
      candidates.push({ kind, start, end: start + match[0].length, text: match[0] });
    }
  }
  candidates.sort(
    (a, b) => a.start - b.start || b.end - b.start - (a.end - a.start) || priority[a.kind] - priority[b.kind],
  );
  const kept: SensitiveSpan[] = [];
  for (const candidate of candidates) {
    if (kept.length === 0 || candidate.start >= kept[kept.length - 1].end) kept.push(candidate);
  }
  return kept;
}
