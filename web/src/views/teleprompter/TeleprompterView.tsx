import { useMemo, useRef, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { emitEventTo } from "../../shell/events";
import { buildProjectScript } from "../../lib/teleprompter/projectScript";
import { checklistItems, splitScript, wordCount } from "../../lib/teleprompter/script";
import { lineStep } from "../../lib/teleprompter/scrolling";
import type { TeleprompterSettings } from "../../lib/teleprompter/settings";
import { isRecordingStatus, isTakeRunning, Take, type RecordingStatus } from "../../lib/teleprompter/take";
import { useTransparentPage } from "../helpers/fragmentQuery";
import { ChecklistPanel } from "./ChecklistPanel";
import { EditingBody } from "./EditingBody";
import { PrompterBody } from "./PrompterBody";
import { TeleprompterHeader } from "./TeleprompterHeader";
import type { PrompterControl } from "./usePrompterScroll";
import { useStoredTeleprompter } from "./useStoredTeleprompter";
import { useTeleprompterEvents } from "./useTeleprompterEvents";
import { useTeleprompterKeys } from "./useTeleprompterKeys";
import "./teleprompter.css";

const notice = (kind: "loaded" | "closed") =>
  emitEventTo("recorder", "teleprompter-notice", { kind }).catch(() => {});

export function TeleprompterView() {
  useTransparentPage();
  const [{ settings, script }, update] = useStoredTeleprompter();
  const lines = useMemo(() => splitScript(script), [script]);
  const items = useMemo(() => checklistItems(lines, settings.splitMode), [lines, settings.splitMode]);
  const totalWords = useMemo(() => wordCount(script), [script]);
  const hasScript = script.trim() !== "";

  const [status, setStatus] = useState<RecordingStatus>("ready");
  const statusNow = useRef(status);
  const [take] = useState(() => new Take());
  const prompter = useRef<PrompterControl | null>(null);
  const [playing, setPlaying] = useState(false);
  const [ticked, setTicked] = useState<string[]>([]);
  const [chosenEditing, setChosenEditing] = useState(!hasScript);
  const [checklistOpen, setChecklistOpen] = useState(false);

  const auto = settings.scrollMode === "auto";
  const taking = isTakeRunning(status);
  const editing = !taking && (chosenEditing || !hasScript);

  const changeSettings = (patch: Partial<TeleprompterSettings>) =>
    update((state) => ({ ...state, settings: { ...state.settings, ...patch } }));
  const moveTo = (position: number) => {
    if (prompter.current) prompter.current.moveTo(position);
    else take.position = Math.max(0, position);
  };
  const step = (direction: 1 | -1) => moveTo(take.position + direction * lineStep(settings.fontSize, settings.lineHeight));

  function changeStatus(next: unknown) {
    if (!isRecordingStatus(next)) return;
    const previous = statusNow.current;
    const now = performance.now();
    statusNow.current = next;
    if (next === "recording" && previous === "paused") {
      take.resume(now);
      setPlaying(auto);
    } else if (next === "recording" && previous !== "recording") {
      take.start(now);
      setTicked([]);
      moveTo(0);
      setPlaying(auto);
    } else if (next === "paused" && previous !== "paused") {
      take.pause(now);
      setPlaying(false);
    } else if (next === "stopped") {
      setPlaying(false);
    }
    setStatus(next);
  }

  async function save(projectId: unknown) {
    const record = buildProjectScript({
      script,
      splitMode: settings.splitMode,
      tickedKeys: ticked,
      itemKeys: new Set(items.map((item) => item.key)),
      cues: take.cues,
    });
    if (record && typeof projectId === "string")
      await desktopApi.saveProjectScript(projectId, record).catch(() => {});
    take.reset();
    moveTo(0);
    setTicked([]);
    setPlaying(false);
    await emitEventTo("recorder", "teleprompter-saved", { projectId }).catch(() => {});
  }

  function reached(count: number) {
    if (!isTakeRunning(statusNow.current)) return;
    const now = performance.now();
    for (const line of lines.slice(0, count)) take.cue(line.key, now);
  }

  useTeleprompterEvents({ status: changeStatus, save, loaded: () => notice("loaded") });

  useTeleprompterKeys((event) => {
    switch (event.key) {
      case " ":
        if (!auto || (event.target instanceof Element && event.target.closest("button"))) return false;
        setPlaying((now) => !now);
        return true;
      case "ArrowDown":
        step(1);
        return true;
      case "ArrowUp":
        step(-1);
        return true;
      case "ArrowRight":
        changeSettings({ wordsPerMinute: settings.wordsPerMinute + 5 });
        return true;
      case "ArrowLeft":
        changeSettings({ wordsPerMinute: settings.wordsPerMinute - 5 });
        return true;
      case "Home":
        moveTo(0);
        return true;
      default:
        return false;
    }
  });

  async function close() {
    await desktopApi.hideTeleprompter().catch(() => {});
    await notice("closed");
  }

  function tick(key: string, on: boolean) {
    setTicked((keys) => (on ? [...keys.filter((other) => other !== key), key] : keys.filter((other) => other !== key)));
  }

  return (
    <main data-view="teleprompter" className="tp">
      <TeleprompterHeader
        status={status}
        hasScript={hasScript}
        editing={editing}
        checklistOpen={checklistOpen}
        onChecklist={() => setChecklistOpen((open) => !open)}
        onDone={() => setChosenEditing(false)}
        onEdit={() => setChosenEditing(true)}
        onClose={() => void close()}
      />
      <div className="tp-body">
        {editing ? (
          <EditingBody
            script={script}
            totalWords={totalWords}
            settings={settings}
            onScript={(text) => update((state) => ({ ...state, script: text }))}
            onSettings={changeSettings}
          />
        ) : hasScript ? (
          <PrompterBody
            lines={lines}
            settings={settings}
            totalWords={totalWords}
            take={take}
            playing={playing && auto}
            controlRef={prompter}
            onEnd={() => setPlaying(false)}
            onReached={reached}
            onToggle={() => setPlaying((now) => !now)}
            onStep={step}
            onSpeed={(delta) => changeSettings({ wordsPerMinute: settings.wordsPerMinute + delta })}
            onFontSize={(delta) => changeSettings({ fontSize: settings.fontSize + delta })}
          />
        ) : (
          <p className="tp-no-script">No script for this recording. Stop recording to write one.</p>
        )}
        {checklistOpen && hasScript && <ChecklistPanel items={items} ticked={ticked} onTick={tick} />}
      </div>
    </main>
  );
}
