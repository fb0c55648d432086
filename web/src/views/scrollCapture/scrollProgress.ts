export interface ScrollProgress {
  height: number;
  width: number;
  status: string;
  auto: boolean;
  message: string | null;
}

export const startingProgress: ScrollProgress = { height: 0, width: 0, status: "starting", auto: false, message: null };

const statusTexts: Record<string, string> = {
  starting: "Scroll inside the outline",
  scrolling: "Capturing… keep scrolling",
  idle: "Scroll down to add more",
  lost: "Too fast: scroll back up a bit",
  full: "Longest size reached. Press Done",
  end: "Reached the end",
  error: "The capture stopped",
};

export function statusText(status: string): string {
  return Object.hasOwn(statusTexts, status) ? statusTexts[status] : "";
}

/** An event's payload as the view keeps it; members of the wrong type take their starting values. */
export function readProgress(payload: unknown): ScrollProgress {
  const record = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
  const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
  return {
    height: count(record.height),
    width: count(record.width),
    status: typeof record.status === "string" ? record.status : "",
    auto: record.auto === true,
    message: typeof record.message === "string" ? record.message : null,
  };
}

const two = (n: number) => String(n).padStart(2, "0");

/** The file name of a scrolling capture saved at the given local time. */
export function scrollCaptureName(at: Date): string {
  const day = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  const time = `${two(at.getHours())}.${two(at.getMinutes())}.${two(at.getSeconds())}`;
  return `Tovrenic Scrolling Screenshot ${day} at ${time}`;
}
