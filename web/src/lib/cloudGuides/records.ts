// What the cloud guide screens read from the database, and the texts they derive from it.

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

export interface CloudGuideRecord {
  _id: string;
  document: unknown;
  revision: number;
  assetUrls: Record<string, string>;
  publishedVersion: number | null;
  publishedRevision: number | null;
  access: "private" | "link" | "password";
  shareToken: string | null;
  hasPassword: boolean;
  allowEmbed: boolean;
  allowDownload: boolean;
}

const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

/** The record of `sops:get`; none for an answer that is not an object. */
export function cloudGuideRecord(value: unknown): CloudGuideRecord | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const row = value as Record<string, unknown>;
  const urls: Record<string, string> = {};
  if (row.assetUrls && typeof row.assetUrls === "object")
    for (const [id, url] of Object.entries(row.assetUrls as Record<string, unknown>)) if (typeof url === "string") urls[id] = url;
  return {
    _id: typeof row._id === "string" ? row._id : "",
    document: row.document ?? null,
    revision: finite(row.revision) ?? 0,
    assetUrls: urls,
    publishedVersion: finite(row.publishedVersion),
    publishedRevision: finite(row.publishedRevision),
    access: row.access === "link" || row.access === "password" ? row.access : "private",
    shareToken: typeof row.shareToken === "string" ? row.shareToken : null,
    hasPassword: row.hasPassword === true,
    allowEmbed: row.allowEmbed === true,
    allowDownload: row.allowDownload === true,
  };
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

const site = (webUrl: string) => webUrl.replace(/\/+$/, "");

/** The link of a shared guide: the site, "/p/" and the token as it stands. */
export function cloudShareUrl(webUrl: string, token: string | null | undefined): string {
  return token ? `${site(webUrl)}/p/${token}` : "";
}

/** The embed code of a shared guide; only the double quote of the title is escaped. */
export function cloudEmbedCode(shareUrl: string, title: string): string {
  if (!shareUrl) return "";
  const safeTitle = title.replace(/"/g, "&quot;");
  return `<iframe src="${shareUrl}/embed" width="100%" height="720" style="border:0;border-radius:12px" allowfullscreen title="${safeTitle}"></iframe>`;
}

/** The distinct trimmed categories, first spelling kept, compared without case, sorted. */
export function categorySuggestions(guides: readonly Pick<CloudGuideSummary, "category">[]): string[] {
  const seen = new Map<string, string>();
  for (const guide of guides) {
    const category = (guide.category ?? "").trim();
    if (category && !seen.has(category.toLowerCase())) seen.set(category.toLowerCase(), category);
  }
  return [...seen.values()].sort((a, b) => a.localeCompare(b));
}

export const nextVersionLabel = (publishedVersion: number | null) => `v${(publishedVersion ?? 0) + 1}`;

export function accessToast(access: string, publishedVersion: number | null): string {
  if (access === "private") return "Only you can open this guide now";
  return publishedVersion !== null ? "Link is on" : "Published v1 · link is on";
}
