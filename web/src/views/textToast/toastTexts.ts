// What the text toast says about one capture's result.

export interface ToastLine {
  text: string;
}

export interface ToastCode {
  payload: string;
  symbology: string;
}

export interface ToastResult {
  result: { text: string; lines: ToastLine[]; barcodes: ToastCode[] } | null;
  copied: "text" | "barcode" | null;
  error: string | null;
}

export const shownCodes = 3;
const previewLength = 160;

export function codeName(code: ToastCode): string {
  return code.symbology === "QR" || code.symbology === "MicroQR" ? "QR code" : `${code.symbology} barcode`;
}

function lineCount(result: NonNullable<ToastResult["result"]>): number {
  if (result.lines.length > 0) return result.lines.length;
  return result.text.split("\n").filter((line) => line.trim() !== "").length;
}

export function headline({ result, copied, error }: ToastResult): string {
  if (error) return "Couldn't read text";
  if (copied === "text" && result) {
    const count = lineCount(result);
    return `Copied ${count} ${count === 1 ? "line" : "lines"}`;
  }
  const codes = result?.barcodes ?? [];
  if (copied === "barcode" && codes.length > 0) return `Copied ${codeName(codes[0])} contents`;
  if (codes.length === 1) return "Found a code";
  if (codes.length > 1) return `Found ${codes.length} codes`;
  return "No text found";
}

export function preview(text: string): string {
  const joined = text.trim().replace(/\s*(\r\n|\r|\n)\s*/g, " ⏎ ");
  if (joined.length <= previewLength) return joined;
  return `${joined.slice(0, previewLength - 1).trimEnd()}…`;
}

/** The parsed address when the text is an absolute http or https address with a host. */
export function webLink(text: string): string | null {
  try {
    const url = new URL(text.trim());
    return (url.protocol === "http:" || url.protocol === "https:") && url.host !== "" ? url.href : null;
  } catch {
    return null;
  }
}

export function closesAfterMs({ result, error }: ToastResult): number {
  return error || (result?.barcodes.length ?? 0) > 0 ? 15000 : 3500;
}
