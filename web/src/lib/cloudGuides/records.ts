// What the cloud guide screens read from the database, and the texts they derive from it.
import { normalizeCloudSop, sopShareUrl, type CloudSopRecord } from "../guides/cloudPublish";

export interface CloudGuideSummary {
  _id: string;
  title?: string | null;
  summary?: string | null;
  category?: string | null;
  status?: string | null;
  coverUrl?: string | null;
  access?: string | null;
  stepCount?: number | null;
  publishedVersion?: number | null;
  unpublishedChanges?: boolean | null;
  viewCount?: number | null;
  updatedAt?: number | null;
  shareToken?: string | null;
}

/** The record of `sops:get`: the cloud guide record with the document and its image addresses. */
export interface CloudGuideRecord extends CloudSopRecord {
  document: unknown;
  assetUrls: Record<string, string>;
}

/** The record of `sops:get`; none for an answer that is not an object. */
export function cloudGuideRecord(value: unknown): CloudGuideRecord | null {
  const record = normalizeCloudSop(value);
  if (!record) return null;
  const row = value as Record<string, unknown>;
  const urls: Record<string, string> = {};
  if (row.assetUrls && typeof row.assetUrls === "object")
    for (const [id, url] of Object.entries(row.assetUrls as Record<string, unknown>)) if (typeof url === "string") urls[id] = url;
  return { ...record, document: row.document ?? null, assetUrls: urls };
}

const cloudGuideIdPattern = /^[A-Za-z0-9]{1,64}$/;

/** The cloud guide an address opens: "/sops/" and 1 to 64 letters and digits, also after "#". */
export function cloudGuideAddress(address: string): string | null {
  const path = address.replace(/^#/, "").replace(/[?#].*$/, "");
  const match = /^\/sops\/([^/]+)\/?$/.exec(path);
  return match && cloudGuideIdPattern.test(match[1]) ? match[1] : null;
}

export const isCloudGuideId = (value: string) => cloudGuideIdPattern.test(value);

/** The time since an update as the guide cards show it. */
export function timeSince(updatedAt: number, now = Date.now()): string {
  const elapsed = (now - updatedAt) / 60_000;
  if (elapsed < 1) return "just now";
  const minutes = Math.round(elapsed);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  return new Date(updatedAt).toLocaleDateString(undefined, { dateStyle: "medium" });
}

export type GuideTab = "active" | "archived";

export function guidesShown(guides: readonly CloudGuideSummary[], tab: GuideTab, search: string): CloudGuideSummary[] {
  const wanted = search.trim().toLowerCase();
  return guides.filter((guide) => {
    if ((guide.status === "archived") !== (tab === "archived")) return false;
    const text = [guide.title ?? "", guide.summary ?? "", guide.category ?? ""].join(" ").toLowerCase();
    return text.includes(wanted);
  });
}

export function accessBadge(access: string | null | undefined): string {
  if (access === "private" || !access) return "Private";
  if (access === "password") return "Password";
  return "Link";
}

export function versionLabel(guide: Pick<CloudGuideSummary, "publishedVersion" | "unpublishedChanges">): string {
  if (typeof guide.publishedVersion !== "number") return "Draft";
  return `v${guide.publishedVersion}${guide.unpublishedChanges ? " · edited" : ""}`;
}

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;
export const stepCountText = (count: number) => plural(count, "step", "steps");

/** A load error as the cloud screens show it: its first line without the database's prefix. */
export function loadErrorText(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  const marker = /Uncaught (?:Convex)?Error: /;
  const found = marker.exec(text);
  const rest = found ? text.slice(found.index + found[0].length) : text;
  return rest.split("\n")[0].trim() || "Tovrenic didn't answer. Try again in a moment.";
}

/** An error's text as a toast shows it: the database's message without its prefix and trace. */
export function cloudErrorText(error: unknown, fallback: string): string {
  if (error && typeof error === "object" && "data" in error) {
    const data = (error as { data: unknown }).data;
    if (typeof data === "string" && data.trim()) return data;
    if (data && typeof data === "object" && typeof (data as { message?: unknown }).message === "string") return (data as { message: string }).message;
  }
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  if (!text) return fallback;
  return loadErrorText(text) === "Tovrenic didn't answer. Try again in a moment." ? fallback : loadErrorText(text);
}

/** The link of a shared guide: the site, "/p/" and the token as it stands. */
export const cloudShareUrl = (webUrl: string, token: string | null | undefined) => sopShareUrl(webUrl, token, "raw");

/** The distinct trimmed categories, first spelling kept, compared without case, sorted. */
export function categorySuggestions(guides: readonly Pick<CloudGuideSummary, "category">[]): string[] {
  const seen = new Map<string, string>();
  for (const guide of guides) {
    const category = (guide.category ?? "").trim();
    if (category && !seen.has(category.toLowerCase())) seen.set(category.toLowerCase(), category);
  }
  return [...seen.values()].sort((a, b) => a.localeCompare(b));
}
