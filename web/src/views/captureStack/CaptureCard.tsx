import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { assetUrl } from "../../shell/bridge";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { onScreenshotEdited, useDesktopEvent } from "../../shell/events";
import { openUrl, revealItem } from "../../shell/opener";
import { CardMenu, type MenuItem } from "./CardMenu";
import { storedGifSettings, type GifMaker } from "./gifSettings";
import {
  durationText,
  flashMs,
  gifFailedText,
  gifFileName,
  gifLimitMs,
  gifLimitText,
  previewHeight,
  revealLabel,
  withoutScheme,
  type Capture,
  type StackCard,
} from "./stackModel";
import { Icon } from "../common/icons";

interface ProjectRecord {
  width?: number;
  height?: number;
  published?: unknown;
  cloud?: { shareUrl?: string | null } | null;
}

type Action = "copy" | "save" | "link";

interface Props {
  card: StackCard;
  hovered: boolean;
  autoDismissSeconds: number;
  gifMaker: GifMaker;
  onClose(id: string): void;
  onPin(id: string, pinned: boolean): void;
  onHover(id: string | null): void;
  onGesture(event: ReactPointerEvent, id: string, makingGif: boolean): void;
}

const ignore = () => {};

export function CaptureCard({ card, hovered, autoDismissSeconds, gifMaker, onClose, onPin, onHover, onGesture }: Props) {
  const [override, setOverride] = useState<Partial<Capture>>({});
  const capture: Capture = { ...card.capture, ...override };
  const [action, setAction] = useState<Action | null>(null);
  const [flash, setFlash] = useState<"copied" | "linked" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(card.capture.shareUrl ?? null);
  const [project, setProject] = useState<ProjectRecord | null>(null);
  const [version, setVersion] = useState(0);
  const [gifProgress, setGifProgress] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const video = useRef<HTMLVideoElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  const screenshot = capture.kind === "screenshot";
  const makingGif = capture.makingGif;
  const busy = action !== null;
  const id = capture.id;

  useEffect(() => {
    if (card.capture.shareUrl) setLink(card.capture.shareUrl);
  }, [card.capture.shareUrl]);

  useEffect(() => {
    const projectId = card.capture.projectId;
    if (!projectId) return;
    let current = true;
    desktopApi.getProject(projectId).then((found) => {
      if (!current || typeof found !== "object" || found === null) return;
      const record = found as ProjectRecord;
      setProject(record);
      if (record.cloud?.shareUrl) setLink(record.cloud.shareUrl);
    }, ignore);
    return () => {
      current = false;
    };
  }, [card.capture.projectId]);

  useEffect(() => () => clearTimeout(flashTimer.current), []);

  useEffect(() => {
    if (autoDismissSeconds === 0 || card.pinned || hovered || busy || makingGif) return;
    const timer = setTimeout(() => close.current(id), autoDismissSeconds * 1000);
    return () => clearTimeout(timer);
  }, [autoDismissSeconds, card.pinned, hovered, busy, makingGif, id]);

  useEffect(() => {
    const start = card.capture;
    if (!start.makingGif || !start.projectId || start.durationMs === null) return;
    const projectId = start.projectId;
    const controller = new AbortController();
    const { signal } = controller;
    (async () => {
      try {
        if (start.durationMs! > gifLimitMs) throw new Error(gifLimitText);
        let url = "";
        try {
          url = assetUrl(start.path);
        } catch {
          // Reported below.
        }
        if (!url) throw new Error("The recording is missing");
        const bytes = await gifMaker(url, storedGifSettings(), (fraction) => signal.aborted || setGifProgress(fraction), signal);
        if (signal.aborted) return;
        const saved = (await desktopApi.saveExport(bytes, projectId, gifFileName(start.path))) as string;
        if (signal.aborted) return;
        setOverride({ path: saved, makingGif: false });
        desktopApi.captureGifReady(start.id, saved).catch(ignore);
      } catch (failure) {
        if (signal.aborted) return;
        setError(errorText(failure, "") || gifFailedText);
        setOverride({ kind: "video", makingGif: false });
        desktopApi.captureGifReady(start.id, null).catch(ignore);
      }
    })();
    return () => controller.abort();
    // A card makes its GIF once, from the capture it was shown with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  useDesktopEvent(onScreenshotEdited, (payload: unknown) => {
    const edited = payload as { path?: unknown; width?: unknown; height?: unknown } | null;
    if (!screenshot || edited?.path !== capture.path) return;
    setOverride((o) => ({ ...o, width: Number(edited.width) || 0, height: Number(edited.height) || 0 }));
    setVersion((v) => v + 1);
    setLink(null);
    setSavedPath(null);
  });

  const played = useRef(false);
  useEffect(() => {
    const element = video.current;
    if (!element) return;
    if (hovered) {
      played.current = true;
      element.play()?.catch?.(ignore);
    } else if (played.current) {
      element.pause();
      element.currentTime = 0;
    }
  }, [hovered]);

  function showFlash(kind: "copied" | "linked") {
    clearTimeout(flashTimer.current);
    setFlash(kind);
    flashTimer.current = setTimeout(() => setFlash(null), flashMs);
  }

  async function run(kind: Action, work: () => Promise<void>) {
    setAction(kind);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setAction(null);
    }
  }

  const copy = () =>
    run("copy", async () => {
      await (screenshot ? desktopApi.copyScreenshot(capture.path) : desktopApi.copyFile(capture.path));
      showFlash("copied");
    });

  const save = () =>
    run("save", async () => {
      const saved = screenshot ? await desktopApi.saveScreenshot(capture.path) : await desktopApi.saveFileAs(capture.path, capture.title);
      if (typeof saved === "string") setSavedPath(saved);
    });

  async function edit() {
    setError(null);
    try {
      if (screenshot) await desktopApi.openScreenshotEditor(capture.path);
      else if (capture.projectId) await desktopApi.showMain(capture.projectId);
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  const exportFirst = capture.kind === "studio" && !link && !project?.published;

  const share = () =>
    run("link", async () => {
      if (link) {
        await desktopApi.copyText(link);
        showFlash("linked");
        return;
      }
      if (screenshot) {
        const reply = (await desktopApi.uploadScreenshot(capture.path, capture.width || null, capture.height || null)) as {
          shareUrl?: string;
        } | null;
        if (reply?.shareUrl) {
          setLink(reply.shareUrl);
          showFlash("linked");
        }
        return;
      }
      if (!capture.projectId) return;
      if (exportFirst) {
        await desktopApi.showMain(capture.projectId);
        return;
      }
      const options: Record<string, unknown> = { id: capture.projectId, makePublic: true };
      if (project?.width) options.width = project.width;
      if (project?.height) options.height = project.height;
      const updated = (await desktopApi.uploadPublished(options)) as ProjectRecord | null;
      const shareUrl = updated?.cloud?.shareUrl;
      if (shareUrl) {
        setLink(shareUrl);
        await desktopApi.copyText(shareUrl);
        showFlash("linked");
      }
    });

  async function reveal() {
    try {
      await revealItem(capture.path);
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  const hasLink = capture.kind !== "gif";
  const linkLabel = link ? "Copy link" : exportFirst ? "Export in Studio to share" : "Upload and copy link";
  const linkMenuText = link ? "Copy Link" : exportFirst ? "Export in Studio to Share" : "Upload and Copy Link";
  const editLabel = screenshot ? "Annotate" : "Edit in Studio";

  const menuItems: MenuItem[] = [
    { id: "copy", text: "Copy" },
    { id: "save", text: "Save As…" },
    { id: "edit", text: screenshot ? "Annotate" : "Open in Studio" },
    ...(hasLink ? [{ id: "link", text: linkMenuText }] : []),
    ...(link ? [{ id: "open-link", text: "Open Link" }] : []),
    { id: "reveal", text: revealLabel },
    ...(savedPath ? [{ id: "reveal-saved", text: `${revealLabel} (Saved Copy)` }] : []),
    { id: "pin", text: card.pinned ? "Unpin" : "Pin" },
    { id: "close", text: "Close" },
  ];

  function pick(item: string) {
    const actions: Record<string, () => unknown> = {
      copy,
      save,
      edit,
      link: share,
      "open-link": () => link && openUrl(link).catch(ignore),
      reveal,
      "reveal-saved": () => savedPath && revealItem(savedPath).catch(ignore),
      pin: () => onPin(id, !card.pinned),
      close: () => onClose(id),
    };
    actions[item]?.();
  }

  const source = assetUrl(capture.path) + (version > 0 ? `?v=${version}` : "");
  const height = previewHeight(capture.width, capture.height);

  let footer: ReactNode = null;
  if (error)
    footer = (
      <>
        <span className="stack-error">{error}</span>
        {/sign in/i.test(error) && (
          <button
            type="button"
            onClick={() => {
              setError(null);
              desktopApi.signIn().catch(ignore);
            }}
          >
            Sign in
          </button>
        )}
      </>
    );
  else if (flash === "linked" && link) footer = <span>Link copied · {withoutScheme(link)}</span>;
  else if (savedPath)
    footer = (
      <span>
        Saved ·{" "}
        <button type="button" className="stack-text-button" onClick={() => revealItem(savedPath).catch(ignore)}>
          {revealLabel.toLowerCase()}
        </button>
      </span>
    );

  return (
    <article
      className={card.pinned ? "stack-card stack-pinned" : "stack-card"}
      aria-label={capture.title}
      data-id={id}
      onMouseEnter={() => onHover(id)}
      onMouseLeave={() => onHover(null)}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY });
      }}
    >
      <div
        className="stack-preview"
        style={{ height }}
        title={screenshot ? "Double-click to annotate" : undefined}
        onDoubleClick={screenshot ? edit : undefined}
        onPointerDown={(event) => onGesture(event, id, makingGif)}
      >
        {makingGif ? (
          <div className="stack-gif-progress">
            <span className="stack-spinner" aria-hidden="true" />
            <span>Making the GIF… {Math.round(gifProgress * 100)}%</span>
            <progress max={1} value={gifProgress} />
          </div>
        ) : capture.kind === "video" || capture.kind === "studio" ? (
          <video
            ref={video}
            src={source}
            poster={capture.thumbnail ? assetUrl(capture.thumbnail) : undefined}
            muted
            loop
            playsInline
            preload="metadata"
          />
        ) : (
          <img src={source} alt={capture.title} draggable={false} />
        )}
        {!screenshot && capture.durationMs !== null && <span className="stack-badge">{durationText(capture.durationMs)}</span>}
        {hovered && (
          <div className="stack-hover-actions">
            <button type="button" onClick={copy} disabled={busy || makingGif}>
              {action === "copy" && <span className="stack-spinner" aria-hidden="true" />}
              {flash === "copied" ? "Copied" : "Copy"}
            </button>
            <button type="button" onClick={save} disabled={busy || makingGif}>
              {action === "save" && <span className="stack-spinner" aria-hidden="true" />}
              Save
            </button>
          </div>
        )}
        <button type="button" className="stack-round stack-close" aria-label="Close" title="Close" onClick={() => onClose(id)}>
          <Icon name="close" />
        </button>
        <button
          type="button"
          className="stack-round stack-pin"
          aria-label={card.pinned ? "Unpin" : "Pin"}
          title={card.pinned ? "Unpin" : "Pin: keep this card"}
          aria-pressed={card.pinned}
          onClick={() => onPin(id, !card.pinned)}
        >
          <Icon name="pin" />
        </button>
        <button type="button" className="stack-round stack-edit" aria-label={editLabel} title={editLabel} onClick={edit}>
          <Icon name="pencil" />
        </button>
        {hasLink && (
          <button type="button" className="stack-round stack-link" aria-label={linkLabel} title={linkLabel} onClick={share} disabled={busy}>
            {action === "link" ? <span className="stack-spinner" aria-hidden="true" />  : <Icon name="link" />}
          </button>
        )}
      </div>
      <div className="stack-title">{capture.title}</div>
      {footer && (
        <footer className="stack-footer" role="status">
          {footer}
        </footer>
      )}
      {menu && <CardMenu x={menu.x} y={menu.y} items={menuItems} onPick={pick} onDismiss={() => setMenu(null)} />}
    </article>
  );
}
