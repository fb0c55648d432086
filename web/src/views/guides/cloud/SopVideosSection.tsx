// The review screen's videos: the draft's video blocks with their cloud video, and the picker that
// adds, changes or removes them.
import { useCallback, useEffect, useMemo, useState } from "react";
import { accountStatus, signIn, useAccount } from "../../../lib/account/account";
import type { SopDocument, VideoBlock } from "../../../lib/guides/document";
import { addVideoBlock, removeSopBlocks } from "../../../lib/guides/operations";
import { formatVideoTime, videoStateOf, type VideoChoice, type VideoChoices } from "../../../lib/guides/videoChoices";
import { toast } from "../../../shell/toast";
import { Icon } from "../../common/icons";
import { SopVideoPicker, type VideoPick, type VideoPickerBackend } from "./SopVideoPicker";
import "./cloud.css";

export interface VideosBackend {
  load(): Promise<VideoChoices>;
  uploadLocal?(choiceId: string, onProgress: (text: string) => void): Promise<VideoChoice>;
}

interface Props {
  document: SopDocument;
  change(edit: (document: SopDocument) => SopDocument): void;
  backend: VideosBackend;
}

interface Editing {
  block: VideoBlock | null;
  main: boolean;
}

export function SopVideosSection({ document, change, backend }: Props) {
  const account = useAccount();
  const status = accountStatus(account);
  const [known, setKnown] = useState<Map<string, VideoChoice> | null>(null);
  const [uploaded, setUploaded] = useState<Map<string, VideoChoice>>(new Map());
  const [picks, setPicks] = useState(0);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [opening, setOpening] = useState(false);
  const blocks = document.blocks.filter((block): block is VideoBlock => block.kind === "video");
  const mainBlock = document.blocks[0]?.kind === "video" ? document.blocks[0] : undefined;
  const hasVideos = blocks.length > 0;

  useEffect(() => {
    if (status !== "signedIn" || !hasVideos) return;
    let live = true;
    backend.load().then(
      (loaded) => live && setKnown(loaded.byId),
      () => live && setKnown(new Map()),
    );
    return () => {
      live = false;
    };
  }, [status, hasVideos, picks, backend]);

  const pickerBackend: VideoPickerBackend = useMemo(
    () => ({
      choices: async () => (await backend.load()).choices,
      uploadLocal: backend.uploadLocal,
    }),
    [backend],
  );

  const pick = useCallback(
    (picked: VideoPick) => {
      const edited = editing?.block;
      const asMain = picked.main;
      change((current) => {
        const without = edited ? removeSopBlocks(current, [edited.id]) : current;
        const video = { videoId: picked.videoId, startMs: picked.startMs, ...(picked.endMs !== undefined ? { endMs: picked.endMs } : {}) };
        return addVideoBlock(without, video, { asMain, caption: picked.caption ?? (asMain ? "Watch the video" : undefined) }).document;
      });
      setUploaded((map) => new Map(map).set(picked.videoId, picked.choice));
      setEditing(null);
      setPicks((count) => count + 1);
      toast.success(asMain ? "Video added to the top of the guide" : "Video added at the end of the guide");
    },
    [change, editing],
  );

  if (status !== "signedIn") {
    const count = blocks.length === 1 ? "a video" : `${blocks.length} videos`;
    return (
      <section className="sop-videos" aria-label="Videos">
        <p className="sop-muted">
          {hasVideos ? `This guide has ${count}. ` : ""}
          Sign in to Tovrenic to add a video.
          <button
            type="button"
            disabled={status === "checking" || opening}
            onClick={async () => {
              setOpening(true);
              try {
                await signIn();
              } catch {
                toast.error("Could not open Tovrenic sign-in");
              } finally {
                setOpening(false);
              }
            }}
          >
            {(status === "checking" || opening) && <Icon name="spinner" spin />} Sign in
          </button>
        </p>
      </section>
    );
  }

  const videoOf = (block: VideoBlock): VideoChoice | null | undefined => {
    const id = block.video.videoId;
    if (!id) return null;
    const found = uploaded.get(id) ?? known?.get(id);
    if (found) return found;
    return known === null ? undefined : null;
  };

  return (
    <section className="sop-videos" aria-label="Videos">
      {blocks.map((block) => {
        const isMain = block === mainBlock;
        const video = videoOf(block);
        const state = video === undefined ? null : videoStateOf(video);
        const whole = isMain && block.video.startMs === 0 && block.video.endMs === undefined;
        const range = whole
          ? `Whole recording${video?.durationMs ? ` · ${formatVideoTime(video.durationMs)}` : ""}`
          : `Clip ${formatVideoTime(block.video.startMs)}–${block.video.endMs !== undefined ? formatVideoTime(block.video.endMs) : video?.durationMs ? formatVideoTime(video.durationMs) : "end"}`;
        return (
          <article key={block.id} className="sop-video-item" data-video-block={block.id}>
            {video?.thumbnailUrl ? <img src={video.thumbnailUrl} alt="" /> : <Icon name="video" size={32} />}
            <div>
              <strong>{video?.title || (block.video.videoId ? "Recording" : "Linked video")}</strong> {isMain && <span className="sop-badge">Main video</span>}
              <div className="sop-muted">{range}</div>
              {state && <div className="sop-muted" title={state.hint}>{state.text}</div>}
            </div>
            <button type="button" onClick={() => setEditing({ block, main: isMain })}>
              {isMain ? "Change" : "Edit clip"}
            </button>
            <button type="button" onClick={() => change((current) => removeSopBlocks(current, [block.id]))}>
              Remove video
            </button>
          </article>
        );
      })}
      <div>
        <button type="button" onClick={() => setEditing({ block: null, main: !mainBlock })}>
          <Icon name="plus" /> {mainBlock ? "Add another video" : "Add a video from Tovrenic"}
        </button>
      </div>
      {editing && (
        <SopVideoPicker
          backend={pickerBackend}
          editing={editing.block !== null}
          initial={
            editing.block
              ? { videoId: editing.block.video.videoId, startMs: editing.block.video.startMs, endMs: editing.block.video.endMs, main: editing.main, caption: editing.block.caption }
              : undefined
          }
          mayBeMain
          mainByDefault={editing.main}
          onPick={pick}
          onClose={() => setEditing(null)}
        />
      )}
    </section>
  );
}
