// Links that ask the program to edit a cloud video: the main window takes the pending link when it
// starts and on every "desktop-link", then opens the user's local copy or downloads the video.
import { useEffect, useRef } from "react";
import { desktopApi } from "./desktopApi";
import { errorText } from "./errorText";
import { onDesktopLink, useDesktopEvent } from "./events";
import { toast } from "./toast";

export interface DesktopLink {
  action: string;
  videoId: string;
  server: string | null;
}

type Fields = { [member: string]: unknown };

const isRecord = (value: unknown): value is Fields => typeof value === "object" && value !== null;
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const withoutTrailingSlashes = (address: string) => address.replace(/\/+$/, "");

/** Two web addresses name the same site when both are given and match without trailing "/". */
export function sameAddress(a: string, b: string): boolean {
  return a !== "" && b !== "" && withoutTrailingSlashes(a) === withoutTrailingSlashes(b);
}

function asLink(value: unknown): DesktopLink | null {
  if (!isRecord(value) || value.action !== "edit" || text(value.videoId) === "") return null;
  return { action: "edit", videoId: text(value.videoId), server: text(value.server) || null };
}

/** The newest project that is this cloud video on this site: imported from it, or uploaded as it. */
export function localCopyOf(projects: unknown, videoId: string, webUrl: string): Fields | null {
  const onThisSite = (server: string, missingMatches: boolean) =>
    webUrl === "" || (missingMatches && server === "") || sameAddress(server, webUrl);
  const matches = (project: Fields) => {
    if (project.status === "failed") return false;
    const origin = isRecord(project.origin) ? project.origin : null;
    if (origin?.kind === "cloud" && origin.videoId === videoId && onThisSite(text(origin.server), true)) return true;
    const cloud = isRecord(project.cloud) ? project.cloud : null;
    return cloud?.videoId === videoId && onThisSite(text(cloud.server), false);
  };
  const found = (Array.isArray(projects) ? projects : []).filter(isRecord).filter(matches);
  const updated = (project: Fields) => (typeof project.updatedAt === "number" ? project.updatedAt : 0);
  return found.reduce<Fields | null>((newest, project) => (!newest || updated(project) > updated(newest) ? project : newest), null);
}

async function takeLink(): Promise<unknown> {
  try {
    return await desktopApi.takeDesktopLink();
  } catch {
    return null;
  }
}

async function openLink(link: DesktopLink, openProject: (projectId: string) => void): Promise<void> {
  const settings = await desktopApi.getSettings();
  const webUrl = isRecord(settings) ? text(settings.webUrl) : "";
  if (link.server !== null && !sameAddress(link.server, webUrl)) {
    toast.error(
      `That video is on ${link.server}, but this app uses ${webUrl}. Change it in Settings → Server, then try again.`,
    );
    return;
  }
  const copy = localCopyOf(await desktopApi.listProjects(), link.videoId, webUrl);
  if (copy) {
    openProject(text(copy.id));
    toast.success(`Opened your copy of “${text(copy.title)}”`);
    return;
  }
  const toastId = `desktop-link-${link.videoId}`;
  toast.loading("Downloading the video from Tovrenic…", { id: toastId });
  let imported: unknown;
  try {
    imported = await desktopApi.importCloudVideo(link.videoId);
  } catch (failure) {
    toast.error(errorText(failure, "Could not download the video. Sign in to Tovrenic in Settings, then try again."), {
      id: toastId,
    });
    return;
  }
  const project = isRecord(imported) ? imported : {};
  toast.success(`Downloaded “${text(project.title)}”`, { id: toastId });
  if (text(project.id) !== "") openProject(text(project.id));
}

/** For the main window's view: opens the videos that desktop links ask for. */
export function useDesktopLinks(openProject: (projectId: string) => void): void {
  const handling = useRef(new Set<string>());
  const latestOpen = useRef(openProject);
  useEffect(() => {
    latestOpen.current = openProject;
  });

  const handle = (value: unknown) => {
    const link = asLink(value);
    if (!link || handling.current.has(link.videoId)) return;
    handling.current.add(link.videoId);
    openLink(link, (projectId) => latestOpen.current(projectId))
      .catch((failure) => toast.error(errorText(failure, "Could not open the video")))
      .finally(() => handling.current.delete(link.videoId));
  };

  useDesktopEvent(onDesktopLink, (payload: unknown) => {
    void takeLink().then((taken) => handle(taken ?? payload));
  });

  // The link given at start was announced before this page could listen.
  useEffect(() => {
    void takeLink().then(handle);
  }, []);
}
