// The screenshots in the Tovrenic library that have no copy on this computer: their text can be
// copied, and editing one stores it in the screenshot folder first (known as that screenshot's copy
// from then on, so the row goes), then opens the editor on it.
import { useCallback, useEffect, useState } from "react";
import { accountStatus, useAccount } from "../../lib/account/account";
import { useLiveQuery } from "../../lib/account/backendClient";
import { imageTypeOf, replyBytes } from "../../lib/cloudGuides/host";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onScreenshotsChanged, useDesktopEvent } from "../../shell/events";
import { toast } from "../../shell/toast";

export interface CloudScreenshot {
  _id: string;
  title: string;
  shareToken: string | null;
  shared: boolean;
}

function cloudScreenshot(value: unknown): CloudScreenshot | null {
  if (typeof value !== "object" || value === null) return null;
  const row = value as Record<string, unknown>;
  if (typeof row._id !== "string" || row._id === "") return null;
  return {
    _id: row._id,
    title: typeof row.title === "string" && row.title.trim() !== "" ? row.title : "Screenshot",
    shareToken: typeof row.shareToken === "string" && row.shareToken !== "" ? row.shareToken : null,
    shared: row.shared === true,
  };
}

/** What the screenshots on this computer say of the cloud: their share links and the cloud
 * screenshots they are copies of. */
export interface LocalCopies {
  links: readonly string[];
  cloudIds: readonly string[];
}

/** The cloud screenshots that no screenshot on this computer is a copy of or records the link of. */
export function cloudOnlyScreenshots(listed: unknown, local: LocalCopies): CloudScreenshot[] {
  if (!Array.isArray(listed)) return [];
  const shots = listed.map(cloudScreenshot).filter((shot): shot is CloudScreenshot => shot !== null);
  return shots.filter(
    (shot) =>
      !local.cloudIds.includes(shot._id) &&
      (!shot.shareToken || !local.links.some((link) => link.endsWith(`/s/${shot.shareToken}`))),
  );
}

function localCopies(entries: unknown): LocalCopies {
  const texts = (field: "shareUrl" | "cloudId") =>
    Array.isArray(entries)
      ? entries.map((entry) => (entry as Record<string, unknown>)[field]).filter((value): value is string => typeof value === "string")
      : [];
  return { links: texts("shareUrl"), cloudIds: texts("cloudId") };
}

/** The bytes as PNG: PNG bytes as they are, any other picture drawn again. */
export async function asPng(bytes: Uint8Array): Promise<Blob> {
  if (imageTypeOf(bytes) === "image/png") return new Blob([bytes.slice()], { type: "image/png" });
  try {
    const bitmap = await createImageBitmap(new Blob([bytes.slice()], { type: imageTypeOf(bytes) ?? "" }));
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no canvas");
    context.drawImage(bitmap, 0, 0);
    bitmap.close?.();
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!png) throw new Error("no picture");
    return png;
  } catch {
    throw new Error("The screenshot could not be converted");
  }
}

interface Props {
  /** The site address, for the share link the stored copy records. */
  webUrl?: string | null;
}

export function CloudScreenshots({ webUrl }: Props) {
  const account = useAccount();
  const signedIn = accountStatus(account) === "signedIn";
  const listed = useLiveQuery<unknown[]>("screenshots:list");
  const [local, setLocal] = useState<LocalCopies | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const site = (webUrl ?? account.settings?.webUrl ?? "").replace(/\/+$/, "");

  const loadLocal = useCallback(async () => {
    try {
      setLocal(localCopies(await desktopApi.listScreenshots()));
    } catch {
      setLocal({ links: [], cloudIds: [] });
    }
  }, []);
  useEffect(() => {
    void loadLocal();
  }, [loadLocal]);
  useDesktopEvent(onScreenshotsChanged, () => void loadLocal());

  if (!signedIn || local === null || listed.value === undefined) return null;
  const shots = cloudOnlyScreenshots(listed.value, local);
  if (shots.length === 0) return null;

  const run = async (shot: CloudScreenshot, work: () => Promise<void>, fallback: string) => {
    setBusy(shot._id);
    try {
      await work();
    } catch (failure) {
      toast.error(errorText(failure, fallback) || fallback);
    } finally {
      setBusy(null);
    }
  };

  const copyText = (shot: CloudScreenshot) =>
    run(
      shot,
      async () => {
        const bytes = replyBytes(await desktopApi.cloudScreenshotImage(shot._id));
        const reply = (await desktopApi.recognizeTextBytes(bytes.slice())) as { text?: unknown } | null;
        const text = typeof reply?.text === "string" ? reply.text.trim() : "";
        if (!text) {
          toast.success("No text found in this screenshot");
          return;
        }
        await desktopApi.copyText(text);
        toast.success("Text copied");
      },
      "Could not read the text",
    );

  const edit = (shot: CloudScreenshot) =>
    run(
      shot,
      async () => {
        const png = await asPng(replyBytes(await desktopApi.cloudScreenshotImage(shot._id)));
        const link = shot.shared && shot.shareToken && site ? `${site}/s/${shot.shareToken}` : null;
        const saved = (await desktopApi.saveCloudScreenshot(png, shot.title, link, shot._id)) as { path?: unknown } | null;
        if (typeof saved?.path !== "string") throw new Error("The screenshot could not be saved");
        // Gone from the list at once, not only when the folder's change is heard.
        setLocal((known) => known && { ...known, cloudIds: [...known.cloudIds, shot._id] });
        await desktopApi.openScreenshotEditor(saved.path);
      },
      "Could not open the screenshot",
    );

  return (
    <section className="cloud-screenshots" aria-label="Screenshots on Tovrenic">
      <h3>Screenshots on Tovrenic</h3>
      <ul>
        {shots.map((shot) => (
          <li key={shot._id} data-cloud-screenshot={shot._id}>
            <span>{shot.title}</span>
            <button type="button" disabled={busy !== null} onClick={() => void copyText(shot)}>
              Copy text
            </button>
            <button type="button" disabled={busy !== null} onClick={() => void edit(shot)}>
              Edit
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
