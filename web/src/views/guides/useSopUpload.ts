// The review screen's cloud controls: the guide's link and its site's status, the upload with its
// questions (sign in, the other library, open Smart Blur suggestions, a copy changed elsewhere)
// and opening the uploaded guide in the browser.
import { useCallback, useEffect, useRef, useState } from "react";
import { accountState, signIn } from "../../lib/account/account";
import { confirmOrganizationSwitch } from "../../lib/account/organizations";
import type { SopDocument } from "../../lib/guides/document";
import {
  countPendingBlurs,
  draftUploadOperations,
  sopFingerprint,
  uploadSopToCloud,
  type SopCloudLink,
} from "../../lib/guides/upload";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { openUrl } from "../../shell/opener";
import { toast } from "../../shell/toast";
import { ask } from "../../shell/ask";

export type SiteStatus = "on" | "off" | "unknown";

// A link that could not be asked for leaves the guide unlinked ("none"): it can still be uploaded.
export type CloudState = { state: "loading" | "none" } | { state: "linked"; link: SopCloudLink; site: SiteStatus };

export interface Progress {
  done: number;
  total: number;
}

const siteOff = "SOPs aren't turned on for your Tovrenic site yet";

async function probeSite(): Promise<SiteStatus> {
  try {
    const answer = await desktopApi.sopSiteStatus();
    return answer === "on" || answer === "off" ? answer : "unknown";
  } catch {
    return "unknown";
  }
}

function blurQuestion(count: number): string {
  const details = count === 1 ? "detail" : "details";
  const stays = count === 1 ? "It stays a suggestion" : "They stay suggestions";
  return `Smart Blur found ${count} possible private ${details} you have not blurred. Upload anyway? ${stays} on Tovrenic.`;
}

interface Session {
  current: { current: SopDocument | null };
  flushNow(): Promise<void>;
}

export function useSopUpload(sopId: string, session: Session) {
  const [cloud, setCloud] = useState<CloudState>({ state: "loading" });
  const [progress, setProgress] = useState<Progress | null>(null);
  const running = useRef(false);

  useEffect(() => {
    let live = true;
    (async () => {
      let link: SopCloudLink | null;
      try {
        link = (await desktopApi.sopCloudLink(sopId)) as SopCloudLink | null;
      } catch {
        if (live) setCloud({ state: "none" });
        return;
      }
      if (!link || typeof link.sopId !== "string") {
        if (live) setCloud({ state: "none" });
        return;
      }
      const site = await probeSite();
      if (live) setCloud({ state: "linked", link, site });
    })();
    return () => {
      live = false;
    };
  }, [sopId]);

  const upload = useCallback(async (): Promise<SopCloudLink | null> => {
    const document = session.current.current;
    if (!document || running.current) return null;
    const view = accountState().view;
    if (!view?.signedIn) {
      toast.success("Sign in to Tovrenic, then upload.");
      await signIn();
      return null;
    }
    const before = cloud.state === "linked" ? cloud.link : null;
    if (before && !(await confirmOrganizationSwitch(view, before))) return null;
    const pending = countPendingBlurs(document);
    if (pending > 0 && !(await ask({ title: "Upload to Tovrenic", text: blurQuestion(pending), confirm: "Upload anyway" }))) return null;
    running.current = true;
    try {
      await session.flushNow();
      const current = session.current.current ?? document;
      setProgress({ done: 0, total: 0 });
      const operations = draftUploadOperations(desktopApi, sopId, sopFingerprint(current));
      const onProgress = (done: number, total: number) => setProgress({ done, total });
      let reply = await uploadSopToCloud(current, operations, { onProgress });
      if (reply.status === "conflict") {
        const text = "This guide was changed on Tovrenic since your last upload. Replace it with the version on this computer?";
        if (!(await ask({ title: "Replace the guide on Tovrenic", text, confirm: "Replace", danger: true }))) return null;
        reply = await uploadSopToCloud(current, operations, { force: true, onProgress });
      }
      if (reply.status === "gone") {
        toast.error(reply.message);
        return null;
      }
      if (reply.status !== "saved") return null;
      const site = await probeSite();
      setCloud({ state: "linked", link: reply.link, site });
      const done = before ? "Updated on Tovrenic" : "Uploaded to Tovrenic";
      const url = reply.link.url;
      if (site === "off") toast.success(`${done}. ${siteOff}`);
      else
        toast.success(done, {
          action: {
            label: "Open",
            run: () => void openUrl(url).catch((failure) => toast.error(errorText(failure, "Something went wrong") || "Something went wrong")),
          },
        });
      return reply.link;
    } catch (failure) {
      toast.error(errorText(failure, "Could not upload the guide") || "Could not upload the guide");
      return null;
    } finally {
      running.current = false;
      setProgress(null);
    }
  }, [cloud, session, sopId]);

  const open = useCallback(async () => {
    if (cloud.state !== "linked") return;
    if (!(await confirmOrganizationSwitch(accountState().view, cloud.link))) return;
    try {
      await openUrl(cloud.link.url);
    } catch (failure) {
      toast.error(errorText(failure, "Something went wrong") || "Something went wrong");
    }
  }, [cloud]);

  return { cloud, progress, upload, open };
}

export function uploadLabel(progress: Progress | null, linked: boolean): string {
  if (progress) return progress.total > 0 ? `Uploading ${progress.done} of ${progress.total}…` : "Uploading…";
  return linked ? "Update on Tovrenic" : "Upload to Tovrenic";
}

export { siteOff };
