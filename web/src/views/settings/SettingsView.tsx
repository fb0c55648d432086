import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { dragWindowFrom } from "../../shell/ownWindow";
import { AboutSection } from "../update/AboutSection";
import { AccountSection } from "./AccountSection";
import { AgentsSection } from "./AgentsSection";
import { AiVoiceSection } from "./AiVoiceSection";
import { GeneralSection } from "./GeneralSection";
import { KeystrokesSection } from "./KeystrokesSection";
import { LibrarySection } from "./LibrarySection";
import { PreviewStackSection } from "./PreviewStackSection";
import { cardId, sectionOfTarget, SETTINGS_SECTIONS, type SettingsSectionId, type SettingsTarget } from "./sections";
import { SelfTimerSection } from "./SelfTimerSection";
import { ServerSection } from "./ServerSection";
import { ShortcutsSection } from "./ShortcutsSection";
import { SopCaptureSection } from "./SopCaptureSection";
import { TranscriptionSection } from "../transcripts/TranscriptionSection";
import "./settings.css";
import { Icon } from "../common/icons";

interface Props {
  /** The section to open at; see `settingsTarget`. */
  section?: SettingsTarget;
  /** Back to the library (the Library button, or Escape). */
  onLeave(): void;
  /** The cards of sections that other areas of the page own. */
  sectionContent?: Partial<Record<SettingsSectionId, ReactNode>>;
  /** Whether the page's account state has arrived; the cards above the target may change height then. */
  accountKnown?: boolean;
}

// The part of the content column whose cards count as in view: its top 40 percent.
const trackingMargin = "0px 0px -60% 0px";

function scrollCardToTop(content: HTMLElement, name: string, behavior: ScrollBehavior): void {
  const card = document.getElementById(cardId(name));
  if (!card || !content.contains(card)) return;
  const top = content.scrollTop + card.getBoundingClientRect().top - content.getBoundingClientRect().top;
  if (typeof content.scrollTo === "function") content.scrollTo({ top, behavior });
  else content.scrollTop = top;
}

export function SettingsView({ section, onLeave, sectionContent = {}, accountKnown = true }: Props) {
  const [current, setCurrent] = useState<SettingsSectionId>(() => sectionOfTarget(section));
  const [libraryDir, setLibraryDir] = useState("");
  const [cloudSettings, setCloudSettings] = useState<unknown>(undefined);
  const content = useRef<HTMLDivElement>(null);
  // Set by a click in the navigation; the user's own scrolling in the content clears it.
  const trackingStopped = useRef(false);

  useEffect(() => {
    let live = true;
    desktopApi.libraryDir().then(
      (dir) => live && typeof dir === "string" && setLibraryDir(dir),
      () => {},
    );
    desktopApi.getSettings().then(
      (settings) => live && setCloudSettings(settings ?? null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => setCurrent(sectionOfTarget(section)), [section]);

  const cloudArrived = cloudSettings !== undefined;
  useEffect(() => {
    if (section === undefined || !content.current) return;
    scrollCardToTop(content.current, section, "instant");
  }, [section, cloudArrived && accountKnown]);

  useEffect(() => {
    const root = content.current;
    if (!root || typeof IntersectionObserver !== "function") return;
    const inView = new Set<string>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const id = (entry.target as HTMLElement).dataset.settingsSection ?? "";
          if (entry.isIntersecting) inView.add(id);
          else inView.delete(id);
        }
        if (trackingStopped.current) return;
        const top = SETTINGS_SECTIONS.find(({ id }) => inView.has(id));
        if (top) setCurrent(top.id);
      },
      { root, rootMargin: trackingMargin, threshold: 0 },
    );
    for (const card of root.querySelectorAll("[data-settings-section]")) observer.observe(card);
    return () => observer.disconnect();
  }, [cloudArrived]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) onLeave();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onLeave]);

  const choose = useCallback((id: SettingsSectionId) => {
    setCurrent(id);
    trackingStopped.current = true;
    if (content.current) scrollCardToTop(content.current, id, "smooth");
  }, []);

  const resumeTracking = () => {
    trackingStopped.current = false;
  };

  const cards: Partial<Record<SettingsSectionId, ReactNode>> = {
    ...sectionContent,
    general: <GeneralSection libraryDir={libraryDir} />,
    "self-timer": <SelfTimerSection />,
    "capture-stack": <PreviewStackSection />,
    shortcuts: <ShortcutsSection />,
    transcription: <TranscriptionSection />,
    keystrokes: <KeystrokesSection />,
    sop: <SopCaptureSection />,
    account: sectionContent.account ?? <AccountSection />,
    library: <LibrarySection />,
    server: <ServerSection />,
    agents: <AgentsSection />,
    "ai-voice": <AiVoiceSection />,
    about: <AboutSection />,
  };

  return (
    <section className="settings-view" data-view="settings">
      <header className="settings-header" onMouseDown={dragWindowFrom}>
        <button type="button" className="settings-button" onClick={onLeave}>
          <Icon name="chevron-left" /> Library
        </button>
        <h1>Settings</h1>
        <p className="settings-header-note">
          Recordings and edits stay on this computer. Tovrenic is used only when you share a published video.
        </p>
      </header>
      <div className="settings-body">
        <nav className="settings-nav" aria-label="Settings sections">
          {SETTINGS_SECTIONS.map(({ id, label, icon }) => (
            <button
              key={id}
              type="button"
              className={id === current ? "settings-nav-item current" : "settings-nav-item"}
              aria-current={id === current ? "true" : undefined}
              onClick={() => choose(id)}
            >
              <Icon name={icon} className="settings-nav-icon" />
              {label}
            </button>
          ))}
        </nav>
        <div
          className="settings-content"
          ref={content}
          onWheel={resumeTracking}
          onTouchStart={resumeTracking}
          onPointerDown={resumeTracking}
          onKeyDown={resumeTracking}
        >
          {SETTINGS_SECTIONS.map(({ id, label }) => (
            <div key={id} id={cardId(id)} className="settings-card" data-settings-section={id}>
              {cards[id] ?? <h2>{label}</h2>}
            </div>
          ))}
        </div>
      </div>
    </section>
  );
}
