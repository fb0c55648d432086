// The self-update status as the native side reports it, and the texts the update views show for it.

export type UpdatePhase =
  | "idle"
  | "checking"
  | "up_to_date"
  | "downloading"
  | "ready"
  | "restart_held"
  | "installing"
  | "error";

export interface UpdateStatus {
  enabled: boolean;
  offReason: string | null;
  currentVersion: string;
  phase: UpdatePhase | string;
  version: string | null;
  notes: string | null;
  date: string | null;
  progress: number | null;
  error: string | null;
  lastCheckedAt: number | null;
}

/** What a view shows until the first answer. */
export const INITIAL_UPDATE_STATUS: Readonly<UpdateStatus> = Object.freeze({
  enabled: false,
  offReason: "not_configured",
  currentVersion: "",
  phase: "idle",
  version: null,
  notes: null,
  date: null,
  progress: null,
  error: null,
  lastCheckedAt: null,
});

export function isUpdateStatus(value: unknown): value is UpdateStatus {
  if (typeof value !== "object" || value === null) return false;
  const status = value as Partial<UpdateStatus>;
  return typeof status.enabled === "boolean" && typeof status.phase === "string";
}

const minuteMs = 60_000;
const hourMs = 3_600_000;
const dayMs = 86_400_000;

/** "just now", "3 minutes ago", "1 hour ago", "1 day ago"; null when there was no check. */
export function relativeCheckTime(lastCheckedAt: number | null, nowMs: number): string | null {
  if (lastCheckedAt === null) return null;
  const age = Math.max(0, nowMs - lastCheckedAt);
  if (age < minuteMs) return "just now";
  const [count, unit] =
    age < hourMs
      ? [Math.floor(age / minuteMs), "minute"]
      : age < dayMs
        ? [Math.floor(age / hourMs), "hour"]
        : [Math.floor(age / dayMs), "day"];
  return `${count} ${unit}${count === 1 ? "" : "s"} ago`;
}

export function aboutSummary(status: UpdateStatus, nowMs: number): string {
  if (!status.enabled)
    return status.offReason === "debug_build"
      ? "Development builds don't update themselves."
      : "Automatic updates are off in this build.";
  const version = status.version ?? "";
  switch (status.phase) {
    case "checking":
      return "Checking for updates…";
    case "downloading":
      return status.progress === null
        ? `Downloading version ${version}…`
        : `Downloading version ${version} (${Math.round(status.progress * 100)}%)…`;
    case "ready":
      return `Version ${version} is ready. Restart Tovrenic to update.`;
    case "restart_held":
      return `Version ${version} installs when the capture finishes.`;
    case "installing":
      return `Installing version ${version}…`;
    case "error":
      return status.error ?? "Couldn't check for updates.";
    case "up_to_date": {
      const when = relativeCheckTime(status.lastCheckedAt, nowMs);
      return when ? `Tovrenic is up to date. Checked ${when}.` : "Tovrenic is up to date.";
    }
    default:
      return "Tovrenic checks for updates when it opens and every few hours.";
  }
}

export interface BannerContent {
  text: string;
  /** Whether the banner offers the restart (and so may be put off until another version). */
  restart: boolean;
}

export function bannerContent(status: UpdateStatus): BannerContent | null {
  if (!status.enabled || status.version === null) return null;
  switch (status.phase) {
    case "ready":
      return { text: `Update available: version ${status.version}.`, restart: true };
    case "restart_held":
      return {
        text: `Tovrenic will restart to update to version ${status.version} when the capture finishes.`,
        restart: false,
      };
    case "installing":
      return { text: `Installing version ${status.version}…`, restart: false };
    default:
      return null;
  }
}

/** The banner to show, given the version the user put off; null for none. */
export function visibleBanner(status: UpdateStatus, dismissedVersion: string | null): BannerContent | null {
  const content = bannerContent(status);
  if (!content) return null;
  return content.restart && dismissedVersion === status.version ? null : content;
}
