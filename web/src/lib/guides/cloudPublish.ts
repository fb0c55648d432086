// What the cloud guide screens show and send for a guide on Tovrenic: the record read back from
// the cloud, its publish status, the next version's name, the share link and embed code, and the
// site's feature list.

export type SopAccess = "private" | "link" | "password";

export interface CloudSopRecord {
  _id: string;
  /** The guide's stable id, the same in every copy of it; guides made on the website may have none. */
  uid?: string;
  revision: number;
  publishedVersion?: number;
  publishedRevision?: number;
  access: SopAccess;
  shareToken?: string;
  hasPassword: boolean;
  allowEmbed: boolean;
  allowDownload: boolean;
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function normalizeCloudSop(reply: unknown): CloudSopRecord | null {
  if (typeof reply !== "object" || reply === null || Array.isArray(reply)) return null;
  const value = reply as Record<string, unknown>;
  const record: CloudSopRecord = {
    _id: typeof value._id === "string" ? value._id : "",
    revision: finite(value.revision) ? value.revision : 0,
    access: value.access === "link" || value.access === "password" ? value.access : "private",
    hasPassword: value.hasPassword === true,
    allowEmbed: value.allowEmbed === true,
    allowDownload: value.allowDownload === true,
  };
  if (finite(value.publishedVersion)) record.publishedVersion = value.publishedVersion;
  if (finite(value.publishedRevision)) record.publishedRevision = value.publishedRevision;
  if (typeof value.shareToken === "string") record.shareToken = value.shareToken;
  if (typeof value.uid === "string" && value.uid !== "") record.uid = value.uid;
  return record;
}

export interface PublishStatus {
  text: string;
  pending: boolean;
}

export function sopPublishStatus(record: CloudSopRecord, localChanges: boolean): PublishStatus {
  if (record.publishedVersion === undefined) return { text: "Not published yet", pending: false };
  const pending = localChanges || record.publishedRevision !== record.revision;
  return { text: `Published v${record.publishedVersion}${pending ? " · changes not published" : ""}`, pending };
}

export function nextSopVersionLabel(record: Pick<CloudSopRecord, "publishedVersion"> | null): string {
  return record?.publishedVersion === undefined ? "v1" : `v${record.publishedVersion + 1}`;
}

export const trimSite = (site: string): string => site.trim().replace(/\/+$/, "");

/** How a share link carries its token: URL-encoded, or as it stands. */
export type ShareTokenForm = "encoded" | "raw";

/** The link of a shared guide: the site, "/p/" and the token; empty without a token. */
export function sopShareUrl(site: string, shareToken: string | null | undefined, form: ShareTokenForm = "encoded"): string {
  if (!shareToken) return "";
  return `${trimSite(site)}/p/${form === "encoded" ? encodeURIComponent(shareToken) : shareToken}`;
}

/** Which characters of the title an embed code writes as entities: "&", '"' and "<", or only '"'. */
export type EmbedTitleEscape = "attribute" | "quote";

function titleText(text: string, escape: EmbedTitleEscape): string {
  const ampersands = escape === "attribute" ? text.replace(/&/g, "&amp;") : text;
  const quotes = ampersands.replace(/"/g, "&quot;");
  return escape === "attribute" ? quotes.replace(/</g, "&lt;") : quotes;
}

export function sopEmbedCode(shareUrl: string, title: string, escape: EmbedTitleEscape = "attribute"): string {
  if (!shareUrl) return "";
  return `<iframe src="${shareUrl}/embed" width="100%" height="720" style="border:0;border-radius:12px" allowfullscreen title="${titleText(title, escape)}"></iframe>`;
}

export function isSopConflictMessage(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes("changed in another tab") || lower.includes("sop_conflict");
}

export function sopAccessToast(access: SopAccess, record: Pick<CloudSopRecord, "publishedVersion">): string {
  if (access === "private") return "Only you can open this guide now";
  return record.publishedVersion !== undefined ? "Link is on" : "Published v1 · link is on";
}

export function sopArticleDraftUrl(site: string, sopId: string): string {
  return `${trimSite(site)}/docs?guide=${encodeURIComponent(sopId)}`;
}

export const conflictPublishText =
  "This guide was changed on Tovrenic after your last upload. Update on Tovrenic to replace those changes, or publish it from the website.";

// The site's feature flags, asked once per site for the life of the window; a failed answer is
// asked again the next time.
const features = new Map<string, Promise<Record<string, unknown> | null>>();

export function siteFeatures(site: string, fetcher: typeof fetch = fetch): Promise<Record<string, unknown> | null> {
  const base = trimSite(site);
  if (!base) return Promise.resolve(null);
  const known = features.get(base);
  if (known) return known;
  const asked = (async () => {
    try {
      const response = await fetcher(`${base}/api/features`, { credentials: "omit", cache: "no-store" });
      if (!response.ok) return null;
      const answer: unknown = await response.json();
      return typeof answer === "object" && answer !== null && !Array.isArray(answer) ? (answer as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  })();
  features.set(base, asked);
  void asked.then((answer) => {
    if (answer === null && features.get(base) === asked) features.delete(base);
  });
  return asked;
}

export function forgetSiteFeaturesForTests(): void {
  features.clear();
}
