// Names of rendered videos and of the edit backup, made from a recording's title.
import { exportFileName } from "../captions/exportName";
import type { OutputFormat } from "./formats";

export const fallbackFileName = "kestavo-recording";
const reservedDeviceName = /^(con|prn|aux|nul|com\d|lpt\d)$/i;

export function safeFileName(title: string): string {
  let name = title
    .normalize("NFKD")
    .replace(/\p{Cc}/gu, "")
    .replace(/[/\\:*?"<>|]+/g, "-")
    .replaceAll("..", ".")
    .replace(/[^\p{L}\p{N}._ -]/gu, "")
    .trim()
    .replace(/[. ]+$/, "")
    .replace(/ /g, "-")
    .replace(/-+/g, "-")
    .replace(/^[. -]+/, "");
  name = [...name].slice(0, 80).join("");
  // A cut, a dropped extension or a name ending in punctuation ("Demo - captions?") would
  // leave a separator in front of the extension the name gets next.
  name = name.replace(/\.(webm|mp4|mov|json)$/i, "").replace(/[. -]+$/, "");
  return name === "" || reservedDeviceName.test(name) ? fallbackFileName : name;
}

export function renderedVideoName(title: string, format: OutputFormat, versionName?: string): string {
  const named = versionName ? `${title} - ${versionName}` : title;
  return `${safeFileName(named)}.${format.extension}`;
}

// The same name passed through the rule of files saved into an exports folder.
export function savedExportName(title: string, format: OutputFormat, versionName?: string): string {
  return exportFileName(renderedVideoName(title, format, versionName), `.${format.extension}`);
}
