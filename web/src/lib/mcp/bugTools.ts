// The bug-report tools: formats, a recording's report context and diagnostics, and saving a
// report. Reports live on the signed-in cloud account; every call goes through bug_cloud_call.
import { isObject, type Obj } from "./backend";
import { bugRules, cloudVideoId, guardedCall, type BugService } from "./cloudServices";
import type { Tool } from "./protocol";
import { defineTool, fail, readOnly, schema, writes } from "./toolKit";

export interface BugBackend {
  bugs?: { service: BugService; getProject: (id: string) => Promise<unknown> };
}

const DIAGNOSTIC_KINDS = ["console", "network", "actions", "device"] as const;
const LEVELS = ["error", "warn", "info", "log", "debug"] as const;

const reportIdSchema = { type: "string", description: "A bug report's ID (from bug_get_recording_context or the report page)." };
const videoIdSchema = { type: "string", description: "A recording's ID from list_videos." };
const DESKTOP_NOTE =
  "\n\nOn the desktop a recording is named by its cloud video id or by a shared project on this computer; the desktop must be signed in, and the workspace needs the bug capture add-on.";

const notShared = (title: string) =>
  `${title} is not on Tovrenic yet, and bug reports are made from the copy there. Share it first (request_export, then share_video), then try again.`;

function bugs(backend: BugBackend) {
  return backend.bugs ?? fail("Bug reports are not available on this Tovrenic server.");
}

const call = (backend: BugBackend, name: string, args: Obj | null) => guardedCall(bugs(backend).service, bugRules(bugs(backend).service), name, args);

async function videoOf(backend: BugBackend, id: unknown): Promise<string | undefined> {
  if (typeof id !== "string" || id === "") return undefined;
  return cloudVideoId(bugs(backend).getProject, id, notShared);
}

const numberOr = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const defined = (object: Obj): Obj => Object.fromEntries(Object.entries(object).filter(([, value]) => value !== undefined));

/** The report's steps as the cloud takes them: text always, times only when they are numbers. */
export function reportSteps(steps: unknown[]): Obj[] {
  return steps.map((step) => {
    const entry = isObject(step) ? step : {};
    return defined({
      text: typeof entry.text === "string" ? entry.text : "",
      tMs: numberOr(entry.t_ms),
      screenshotAtMs: numberOr(entry.screenshot_at_ms),
    });
  });
}

export function diagnosticsRequest(videoId: string, args: Obj): Obj {
  const kinds = Array.isArray(args.kinds) ? args.kinds.filter((kind) => (DIAGNOSTIC_KINDS as readonly unknown[]).includes(kind)) : [];
  return defined({
    videoId,
    kinds: kinds.length > 0 ? kinds : undefined,
    level: (LEVELS as readonly unknown[]).includes(args.level) ? args.level : undefined,
    failedOnly: typeof args.failedOnly === "boolean" ? args.failedOnly : undefined,
    fromMs: numberOr(args.from_ms),
    toMs: numberOr(args.to_ms),
    limit: numberOr(args.limit),
    offset: numberOr(args.offset),
  });
}

function fieldsOf(value: unknown): Obj | undefined {
  if (value === undefined || value === null) return undefined;
  if (!isObject(value)) fail("fields must be an object of section id → text.");
  return Object.fromEntries(
    Object.entries(value as Obj).map(([key, text]) => [key, text === null ? null : typeof text === "string" ? text : JSON.stringify(text)]),
  );
}

export function bugTools<B extends BugBackend>(): Tool<B>[] {
  return [
    defineTool<B>({
      name: "list_bug_report_formats",
      title: "List bug report formats",
      description: "Lists the workspace's bug report formats: the built-in Standard bug report first, then the workspace's own, each with its sections (id, label, kind, required, hint and the options of a select).",
      inputSchema: schema({}),
      annotations: readOnly,
      call: (backend) => call(backend, "formats", null),
    }),
    defineTool<B>({
      name: "bug_get_recording_context",
      title: "Read a recording's bug report context",
      description:
        "Reads everything a recording offers for a bug report: the report and its format (or the formats when there is none yet), the transcript with word times, the guest's details and device, a diagnostics summary, console errors and failed requests, clicks and navigations, and candidate step times. Times are milliseconds from the recording's start." +
        DESKTOP_NOTE,
      inputSchema: schema({ reportId: reportIdSchema, videoId: videoIdSchema }),
      annotations: readOnly,
      call: async (backend, args) => {
        const reportId = typeof args.reportId === "string" && args.reportId !== "" ? args.reportId : undefined;
        if (!reportId && (typeof args.videoId !== "string" || args.videoId === "")) fail("Give reportId or videoId.");
        return call(backend, "recordingContext", defined({ reportId, videoId: await videoOf(backend, args.videoId) }));
      },
    }),
    defineTool<B>({
      name: "get_video_diagnostics",
      title: "Read a recording's console, network and action logs",
      description:
        "Pages through a recording's redacted diagnostics. Network entries carry their headers with secrets as \"[redacted]\" and never bodies." + DESKTOP_NOTE,
      inputSchema: schema(
        {
          videoId: videoIdSchema,
          kinds: { type: "array", items: { type: "string", enum: [...DIAGNOSTIC_KINDS] } },
          level: { type: "string", enum: [...LEVELS] },
          failedOnly: { type: "boolean" },
          from_ms: { type: "number", minimum: 0 },
          to_ms: { type: "number", minimum: 0 },
          limit: { type: "integer", minimum: 1, maximum: 500 },
          offset: { type: "integer", minimum: 0 },
        },
        ["videoId"],
      ),
      annotations: readOnly,
      call: async (backend, args) => {
        const videoId = await videoOf(backend, args.videoId);
        if (!videoId) fail("videoId is required.");
        return call(backend, "diagnostics", diagnosticsRequest(videoId!, args));
      },
    }),
    defineTool<B>({
      name: "bug_save_report",
      title: "Save a bug report",
      description:
        "Saves a bug report's title, fields and steps. Each field is a section id → text; select values must be one of its options; null clears a field. ready: true marks it ready, which needs every required section. Refused when a person edited the report since it was drafted, unless overwrite: true." +
        DESKTOP_NOTE,
      inputSchema: schema({
        reportId: reportIdSchema,
        videoId: videoIdSchema,
        formatId: { type: "string" },
        title: { type: "string", maxLength: 200 },
        fields: { type: "object", additionalProperties: { type: ["string", "null"] } },
        steps: {
          type: "array",
          maxItems: 50,
          items: schema({ text: { type: "string", maxLength: 1000 }, t_ms: { type: "number" }, screenshot_at_ms: { type: "number" } }),
        },
        ready: { type: "boolean" },
        overwrite: { type: "boolean" },
      }),
      annotations: writes,
      call: async (backend, args) => {
        const reportId = typeof args.reportId === "string" && args.reportId !== "" ? args.reportId : undefined;
        const hasVideo = typeof args.videoId === "string" && args.videoId !== "";
        if (!reportId && !hasVideo) fail("Give reportId, or videoId to start a report for a recording.");
        const fields = fieldsOf(args.fields);
        if (args.steps !== undefined && args.steps !== null && !Array.isArray(args.steps))
          fail("steps must be a list of { text, t_ms, screenshot_at_ms }.");
        return call(
          backend,
          "save",
          defined({
            reportId,
            videoId: hasVideo ? await videoOf(backend, args.videoId) : undefined,
            formatId: typeof args.formatId === "string" ? args.formatId : undefined,
            title: typeof args.title === "string" ? args.title : undefined,
            fields,
            steps: Array.isArray(args.steps) ? reportSteps(args.steps) : undefined,
            ready: typeof args.ready === "boolean" ? args.ready : undefined,
            overwrite: typeof args.overwrite === "boolean" ? args.overwrite : undefined,
          }),
        );
      },
    }),
  ];
}
