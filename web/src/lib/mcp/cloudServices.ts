// The cloud services of the agent tools: documentation articles, bug reports, the media shelf,
// AI voice-over and templates. Every call goes through the native pass-through commands and the
// guard below, which turns sign-in, site feature and missing-function failures into sentences an
// agent can act on.
import { desktopApi } from "../../shell/desktopApi";
import { command, isObject, signedIn, siteHasBugs, siteHasDocs, siteHasKnowledgeBase, webUrl, type Obj } from "./backend";
import { fail } from "./toolKit";

export type CallReply = { ok: true; value: unknown } | { ok: false; error: unknown };

export interface CloudService {
  call(name: string, args?: Obj | null): Promise<unknown>;
  signedIn(): Promise<boolean>;
}

export const docService = {
  call: (name: string, args?: Obj | null) => command(() => desktopApi.docCloudCall(name, (args ?? null) as never)),
  signedIn,
  webUrl,
  siteHasDocs,
  siteHasKnowledgeBase,
  fetchImage: async (url: string) => {
    const bytes = await command(() => desktopApi.docFetchImage(url));
    return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes as ArrayBuffer);
  },
  writeExport: (fileName: string, bytes: Uint8Array) => command(() => desktopApi.writeDocExport(bytes, fileName)),
};
export type DocService = typeof docService;

export const bugService = {
  call: (name: string, args?: Obj | null) => command(() => desktopApi.bugCloudCall(name, (args ?? null) as never)),
  signedIn,
  siteHasBugs,
};
export type BugService = typeof bugService;

const SIGN_IN_FIRST = "ask the owner to sign in under Settings → Tovrenic account, then try again.";

export interface GuardRules {
  signIn: string;
  feature?: { check: () => Promise<boolean>; refusal: string };
  missing: { matches: (text: string) => boolean; refusal: string };
}

const mentions = (text: string, ...words: string[]) => words.some((word) => text.toLowerCase().includes(word.toLowerCase()));
const missingFunction = (text: string) => mentions(text, "Could not find public function");
const missingModule = (module: string) => (text: string) =>
  mentions(text, "Could not find public function", module) && !mentions(text, "not signed in");

export const docRules = (service: Pick<DocService, "siteHasDocs">): GuardRules => ({
  signIn: `Tovrenic Desktop is not signed in to Tovrenic. Documentation articles live on your Tovrenic account: ${SIGN_IN_FIRST}`,
  feature: {
    check: () => service.siteHasDocs(),
    refusal: "Documentation articles are not turned on for your Tovrenic site (NEXT_PUBLIC_FEATURE_DOCS). Ask the site's admin.",
  },
  missing: {
    matches: missingModule("docArticles"),
    refusal: "Your Tovrenic site does not have documentation articles yet. It needs the update that adds them.",
  },
});

export const bugRules = (service: Pick<BugService, "siteHasBugs">): GuardRules => ({
  signIn: `Tovrenic Desktop is not signed in to Tovrenic. Bug reports live on your Tovrenic account: ${SIGN_IN_FIRST}`,
  feature: {
    check: () => service.siteHasBugs(),
    refusal: "Bug reports are not turned on for your Tovrenic site (NEXT_PUBLIC_FEATURE_RECORDING_LINKS). Ask the site's admin.",
  },
  missing: {
    matches: missingModule("bugReport"),
    refusal: "Your Tovrenic site does not have bug reports yet. It needs the update that adds them.",
  },
});

export const mediaRules = (service: { siteHasMedia: () => Promise<boolean> }): GuardRules => ({
  signIn: `Tovrenic Desktop is not signed in to Tovrenic. The media shelf lives on your Tovrenic account: ${SIGN_IN_FIRST}`,
  feature: {
    check: () => service.siteHasMedia(),
    refusal: "The media shelf is not turned on for your Tovrenic site (NEXT_PUBLIC_FEATURE_MEDIA_OVERLAYS). Ask the site's admin.",
  },
  missing: {
    matches: missingFunction,
    refusal: "Your Tovrenic site does not have the media shelf yet. It needs the update that adds it.",
  },
});

export const voiceoverRules = (service: { siteHasVoiceover: () => Promise<boolean> }): GuardRules => ({
  signIn: `Tovrenic Desktop is not signed in to Tovrenic. AI voiceovers are made on your Tovrenic account and saved to its media: ${SIGN_IN_FIRST}`,
  feature: {
    check: () => service.siteHasVoiceover(),
    refusal:
      "AI voiceover is not turned on for your Tovrenic site. It needs an xAI or ElevenLabs key (the site's, or your library's own in Settings → AI voice) and AI_VOICEOVER_ENABLED not false. Ask the site's admin.",
  },
  missing: {
    matches: missingFunction,
    refusal: "Your Tovrenic site does not have AI voiceover yet. It needs the update that adds it.",
  },
});

export const templateRules: GuardRules = {
  signIn: "Sign in to Tovrenic (Share) to use templates. Templates are saved in your Tovrenic library.",
  missing: {
    matches: missingFunction,
    refusal: "Your Tovrenic site does not have templates yet. It needs the update that adds social presets.",
  },
};

/** The sentence for a pass-through reply {ok: false, error}. */
export function replyErrorText(error: unknown): string {
  if (typeof error === "string" && error.trim() !== "") return error.trim();
  if (isObject(error)) {
    if (error.code === "DOC_CONFLICT" && typeof error.revision === "number")
      return `The article changed since you read it (now at revision ${error.revision}). Read it again with doc_get and retry with expectedRevision ${error.revision}.`;
    if (typeof error.message === "string" && error.message.trim() !== "") return error.message.trim();
  }
  return "Tovrenic could not complete the request.";
}

/** One cloud call behind the sign-in, feature and missing-function checks; answers the reply's value. */
export async function guardedCall(service: CloudService, rules: GuardRules, name: string, args?: Obj | null): Promise<unknown> {
  if (!(await service.signedIn())) fail(rules.signIn);
  if (rules.feature && !(await rules.feature.check())) fail(rules.feature.refusal);
  let reply: unknown;
  try {
    reply = await service.call(name, args ?? null);
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if (rules.missing.matches(text)) fail(rules.missing.refusal);
    throw error;
  }
  if (isObject(reply) && reply.ok === false) fail(replyErrorText(reply.error));
  return isObject(reply) ? reply.value : undefined;
}

/** A project on this computer as its cloud video id; any other id passes as it is. */
export async function cloudVideoId(
  getProject: (id: string) => Promise<unknown>,
  id: string,
  notShared: (title: string) => string,
): Promise<string> {
  let project: unknown;
  try {
    project = await getProject(id);
  } catch {
    return id;
  }
  if (!isObject(project)) return id;
  const copy = isObject(project.cloud) ? project.cloud : null;
  if (copy && typeof copy.videoId === "string" && copy.videoId !== "") return copy.videoId;
  fail(notShared(typeof project.title === "string" && project.title !== "" ? project.title : id));
  return id;
}
