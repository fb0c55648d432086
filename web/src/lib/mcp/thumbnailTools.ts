// The thumbnail tool: a frame of the recording with its title in a title theme, drawn in the
// page at 1280×720 and stored as the project's (or version's) thumbnail.jpg.
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { drawThumbnail, thumbnailHeight, thumbnailWidth } from "../compositor/thumbnail";
import { loadVideo, seekTo } from "../export/media";
import { titleThemeIds } from "../edit/overlays";
import { chooseThumbnailTheme, frameLook, type TitleThemeId } from "../edit/titleThemes";
import { isObject, McpEditError, openAgentProject, versionHeader, type LibraryService, type Obj } from "./backend";
import type { Tool } from "./protocol";
import { defineTool, fail, schema, writes } from "./toolKit";

export const brandAccent = "#6366f1";

export interface ThumbnailRequest {
  requestedTheme: string;
  // "auto" is settled once the frame is grabbed.
  theme: TitleThemeId | "auto";
  title: string;
  subtitle?: string;
  frameMs: number;
}

/** The frame an agent gets when it names none: a fifth of the way in, kept near the start and end. */
export const defaultFrameMs = (durationMs: number) => Math.round(Math.min(Math.max(150, durationMs * 0.2), Math.max(0, durationMs - 50)));

export function thumbnailRequest(args: Obj, state: Obj, defaultTitle: string, durationMs: number): ThumbnailRequest {
  const saved = isObject(state.titleThemes) && typeof state.titleThemes.thumbnail === "string" ? state.titleThemes.thumbnail : "classic";
  const requestedTheme = args.theme === undefined || args.theme === null ? saved : args.theme;
  if (requestedTheme !== "auto" && !(titleThemeIds as readonly unknown[]).includes(requestedTheme))
    fail(`theme must be one of: ${titleThemeIds.join(", ")}, auto. list_title_themes describes them.`);
  let title = defaultTitle;
  if (args.title !== undefined && args.title !== null) {
    if (typeof args.title !== "string" || args.title.trim() === "") fail("title must be non-empty text");
    title = (args.title as string).trim();
    if ([...title].length > 200) fail("title can be at most 200 characters");
  }
  let subtitle: string | undefined;
  if (args.subtitle !== undefined && args.subtitle !== null) {
    if (typeof args.subtitle !== "string") fail("subtitle must be text");
    subtitle = (args.subtitle as string).trim();
    if ([...subtitle].length > 120) fail("subtitle can be at most 120 characters");
    if (subtitle === "") subtitle = undefined;
  }
  let frameMs = defaultFrameMs(durationMs);
  if (args.frameMs !== undefined && args.frameMs !== null) {
    if (typeof args.frameMs !== "number" || !Number.isFinite(args.frameMs) || args.frameMs < 0) fail("frameMs must be a number of milliseconds, 0 or more");
    if ((args.frameMs as number) > durationMs) fail(`frameMs ${args.frameMs as number} is past the end of the recording (${durationMs} ms)`);
    frameMs = Math.round(args.frameMs as number);
  }
  const theme = requestedTheme as TitleThemeId | "auto";
  return { requestedTheme: String(requestedTheme), theme, title, ...(subtitle !== undefined ? { subtitle } : {}), frameMs };
}

// The drawn JPEG and the theme it is drawn in.
export type ThumbnailRenderer = (screenFile: string, request: ThumbnailRequest) => Promise<{ jpeg: Blob; theme: TitleThemeId }>;

// The frame is looked at this small, enough for its brightness and how busy it is.
const LOOK_WIDTH = 64;
const LOOK_HEIGHT = 36;

function lookOf(frame: CanvasImageSource): ReturnType<typeof frameLook> {
  const canvas = document.createElement("canvas");
  canvas.width = LOOK_WIDTH;
  canvas.height = LOOK_HEIGHT;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("The thumbnail could not be drawn in this window.");
  context.drawImage(frame, 0, 0, LOOK_WIDTH, LOOK_HEIGHT);
  return frameLook(context.getImageData(0, 0, LOOK_WIDTH, LOOK_HEIGHT).data, LOOK_WIDTH, LOOK_HEIGHT);
}

/** Grabs the frame from the screen video, settles "auto" from it and the title, and draws the thumbnail as a JPEG. */
export const renderThumbnail: ThumbnailRenderer = async (screenFile, request) => {
  const video = await loadVideo(assetUrl(screenFile));
  try {
    await seekTo(video.element, Math.min(request.frameMs / 1000, Math.max(0, video.element.duration - 0.05)));
    const theme = request.theme === "auto" ? chooseThumbnailTheme(request.title, lookOf(video.element)) : request.theme;
    const canvas = document.createElement("canvas");
    canvas.width = thumbnailWidth;
    canvas.height = thumbnailHeight;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("The thumbnail could not be drawn in this window.");
    drawThumbnail(context, video.element, video.width, video.height, theme, {
      title: request.title,
      ...(request.subtitle ? { subtitle: request.subtitle } : {}),
      accent: brandAccent,
    });
    const jpeg = await new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("The thumbnail could not be encoded."))), "image/jpeg", 0.9),
    );
    return { jpeg, theme };
  } finally {
    video.release();
  }
};

export interface ThumbnailHost {
  render: ThumbnailRenderer;
  showMain(projectId: string): Promise<unknown>;
  write(file: Blob, projectId: string, versionId: string | null): Promise<unknown>;
  uploadCloud(projectId: string): Promise<unknown>;
}

export const desktopThumbnailHost: ThumbnailHost = {
  render: renderThumbnail,
  showMain: (projectId) => desktopApi.showMain(projectId),
  write: (file, projectId, versionId) => desktopApi.writeProjectFile(file, projectId, "thumbnail.jpg", versionId),
  uploadCloud: (projectId) => desktopApi.uploadCloudThumbnail(projectId),
};

export async function setThumbnail(library: LibraryService, args: Obj, host: ThumbnailHost = desktopThumbnailHost) {
  const videoId = typeof args.videoId === "string" ? args.videoId : "";
  const opened = await openAgentProject(library, videoId, args.versionId);
  const { project, version, durationMs } = opened;
  const defaultTitle = String((typeof version?.title === "string" && version.title !== "" ? version.title : project.title) ?? "");
  const request = thumbnailRequest(args, opened.current.editState, defaultTitle, durationMs);
  const files = isObject(project.files) ? project.files : {};
  if (typeof files.screen !== "string" || files.screen === "") throw new McpEditError("This recording has no screen video");
  await host.showMain(videoId).catch(() => {});
  // Project files are named within the project's folder.
  const dir = typeof project.dir === "string" ? project.dir.replace(/\/+$/, "") : "";
  const screen = files.screen.startsWith("/") || dir === "" ? files.screen : `${dir}/${files.screen}`;
  const { jpeg, theme } = await host.render(screen, request);
  await host.write(jpeg, videoId, version ? String(version.id) : null);
  let cloud: "not-uploaded" | "signed-out" | "updated" | "failed" = "not-uploaded";
  let cloudError: string | undefined;
  if (!version && isObject(project.cloud)) {
    if (!(await library.signedIn())) cloud = "signed-out";
    else {
      try {
        await host.uploadCloud(videoId);
        cloud = "updated";
      } catch (error) {
        cloud = "failed";
        cloudError = typeof error === "string" && error !== "" ? error : error instanceof Error && error.message !== "" ? error.message : "Tovrenic could not save the thumbnail";
      }
    }
  }
  const after = await library.getProject(videoId).catch(() => project);
  const afterProject = isObject(after) ? after : project;
  const afterVersion = version
    ? ((Array.isArray(afterProject.versions) ? afterProject.versions : []).find((item): item is Obj => isObject(item) && item.id === version.id) ?? version)
    : undefined;
  const thumbnail = (afterVersion ?? afterProject).thumbnail ?? null;
  const note =
    cloud === "updated"
      ? "Saved as the project's thumbnail and updated on Tovrenic."
      : cloud === "failed"
        ? `Saved as the project's thumbnail here; the copy on Tovrenic could not be updated (${cloudError}).`
        : "Saved as the project's thumbnail on this computer.";
  return {
    videoId,
    ...versionHeader(project, version),
    status: "done",
    theme,
    requestedTheme: request.requestedTheme,
    title: request.title,
    ...(request.subtitle !== undefined ? { subtitle: request.subtitle } : {}),
    frameMs: request.frameMs,
    thumbnail,
    cloud,
    ...(cloudError !== undefined ? { cloudError } : {}),
    note,
  };
}

export function thumbnailTools<B extends { library?: LibraryService }>(): Map<string, Tool<B>> {
  const tool = defineTool<B>({
    name: "set_thumbnail",
    title: "Make a thumbnail from a theme",
    description:
      "Draw the recording's thumbnail at 1280×720 from a frame of the video and its title in a title theme (list_title_themes; auto picks one from the frame and the title), and save it as the project's thumbnail on this computer; a project on Tovrenic gets it there too when signed in. Only change a thumbnail when the owner asked you to.",
    inputSchema: schema(
      {
        videoId: { type: "string", description: "Video ID from list_videos." },
        versionId: { type: "string", description: "A version from list_versions; omitted means Main." },
        theme: { type: "string", description: "A theme id from list_title_themes, or auto." },
        title: { type: "string", minLength: 1, maxLength: 200 },
        subtitle: { type: "string", maxLength: 120 },
        frameMs: { type: "number", minimum: 0, description: "Source-time milliseconds of the frame to use." },
      },
      ["videoId"],
    ),
    annotations: { ...writes, idempotentHint: true },
    call: (backend, args) => setThumbnail(backend.library ?? fail("The video library is not available in this window."), args),
  });
  return new Map([[tool.name, tool]]);
}
