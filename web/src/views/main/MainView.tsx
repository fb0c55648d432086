import { lazy, Suspense, useEffect, useState } from "react";
import { endInterruptedRender } from "../../lib/export/interruptedRender";
import { showAgentNotices } from "../../lib/mcp/agentNotices";
import { listenForAgentRequests, type AnswerMessage } from "../../lib/mcp/listener";
import { desktopApi } from "../../shell/desktopApi";
import { useDesktopLinks } from "../../shell/desktopLinks";
import { onOpenProject, onOpenSettings, onOpenSop, useDesktopEvent } from "../../shell/events";
import { toast } from "../../shell/toast";
import { Toaster } from "../../shell/Toaster";
import { cloudGuideAddress } from "../../lib/cloudGuides/records";
import { LibraryView } from "../library/LibraryView";
import { settingsTarget, type SettingsTarget } from "../settings/sections";
import { UpdateBanner } from "../update/UpdateBanner";
import { startCloudAccount } from "../../lib/account/backendClient";
import { LibraryMenu } from "./LibraryMenu";
import { NewRecordingMenu } from "./NewRecordingMenu";
import { NoTrayNotice, TrayMenuButton, useTrayStatus } from "./TrayStandIn";
import { SignInWaiting } from "./SignInWaiting";
import { SopCaptureWithoutControls } from "./SopCaptureWithoutControls";
import "./main.css";

// The screens the window opens on demand load their code when first shown; the library is the
// window's first screen and comes with it.
const EditorView = lazy(() => import("../editor/EditorView").then((module) => ({ default: module.EditorView })));
const SopReviewView = lazy(() => import("../guides/SopReviewView").then((module) => ({ default: module.SopReviewView })));
const CloudGuideScreen = lazy(() =>
  import("../cloudGuides/CloudGuideScreen").then((module) => ({ default: module.CloudGuideScreen })),
);
const SettingsView = lazy(() => import("../settings/SettingsView").then((module) => ({ default: module.SettingsView })));
// The agent's tools load with its first request.
const answerAgentMessage: AnswerMessage = (message, levels) =>
  import("../../lib/mcp/agent").then((agent) => agent.answerAgentMessage(message, levels));
const TranscriptsView = lazy(() => import("../transcripts/TranscriptsView").then((module) => ({ default: module.TranscriptsView })));

interface Open {
  projectId: string;
  versionId?: string;
}

// The main window: the library, or the editor with one recording open, or the review of one guide
// draft, or the settings. The native side asks for a recording with "open-project", for a guide
// with "open-sop" and for the settings with "open-settings". The
// update banner stays the first child in every screen, so it keeps what the user put off; the
// editor stays mounted under the settings, so nothing unsaved is lost there.
export function MainView() {
  const [open, setOpen] = useState<Open | null>(null);
  // A recording asked for while another one is open in the editor.
  const [requested, setRequested] = useState<string | null>(null);
  const [settings, setSettings] = useState<{ section?: SettingsTarget } | null>(null);
  const [transcripts, setTranscripts] = useState(false);
  // The guide draft under review; the editor stays mounted beneath it.
  const [sop, setSop] = useState<string | null>(null);
  // The guide on Tovrenic being edited, from its address "/sops/<id>".
  const [guide, setGuide] = useState<string | null>(() => cloudGuideAddress(window.location.hash));
  const openGuide = (sopId: string) => {
    setSettings(null);
    setTranscripts(false);
    setSop(null);
    setGuide(sopId);
    if (cloudGuideAddress(window.location.hash) !== sopId) window.history.pushState(null, "", `#/sops/${sopId}`);
  };
  const leaveGuide = () => {
    setGuide(null);
    if (cloudGuideAddress(window.location.hash)) window.history.pushState(null, "", window.location.pathname + window.location.search);
  };
  useEffect(() => {
    const followAddress = () => setGuide(cloudGuideAddress(window.location.hash));
    window.addEventListener("hashchange", followAddress);
    window.addEventListener("popstate", followAddress);
    return () => {
      window.removeEventListener("hashchange", followAddress);
      window.removeEventListener("popstate", followAddress);
    };
  }, []);
  const openProject = (projectId: string) => {
    setSettings(null);
    setTranscripts(false);
    setSop(null);
    if (guide) leaveGuide();
    if (open && open.projectId !== projectId) setRequested(projectId);
    else if (!open) setOpen({ projectId });
  };
  useDesktopEvent(onOpenProject, (projectId: unknown) => {
    if (typeof projectId === "string" && projectId !== "") openProject(projectId);
  });
  useDesktopEvent(onOpenSop, (sopId: unknown) => {
    if (typeof sopId !== "string" || sopId === "") return;
    setSettings(null);
    setTranscripts(false);
    if (guide) leaveGuide();
    setSop(sopId);
  });
  const tray = useTrayStatus();
  useDesktopEvent(onOpenSettings, (section: unknown) => setSettings({ section: settingsTarget(section) }));
  useDesktopLinks(openProject);
  useEffect(() => listenForAgentRequests(answerAgentMessage), []);
  useEffect(() => showAgentNotices(), []);
  // A render the page before this one was running when it stopped ends here, with its sentence.
  useEffect(() => {
    void endInterruptedRender(desktopApi).then((message) => message && toast.error(message));
  }, []);
  useEffect(() => {
    void startCloudAccount();
  }, []);

  return (
    <main data-view="main" className="main-view">
      <UpdateBanner />
      <NoTrayNotice status={tray} />
      {settings && (
        <Suspense fallback={null}>
          <SettingsView section={settings.section} onLeave={() => setSettings(null)} />
        </Suspense>
      )}
      <div className="main-content" hidden={settings !== null}>
        <header className="main-header">
          <NewRecordingMenu />
          <button type="button" className="main-settings-button" onClick={() => setSettings({})}>
            Settings
          </button>
          <button type="button" aria-pressed={transcripts} onClick={() => setTranscripts(!transcripts)}>
            Transcripts
          </button>
          <LibraryMenu />
          <TrayMenuButton status={tray} />
          <h1>Tovrenic</h1>
        </header>
        {transcripts && (
          <div className="main-route">
            <Suspense fallback={null}>
              <TranscriptsView onOpen={openProject} onChangeModel={() => setSettings({ section: "transcription" })} />
            </Suspense>
          </div>
        )}
        {/* Under the transcripts, what was open stays as it was, and shows again when they close. */}
        <div className="main-screens" hidden={transcripts}>
          {sop && (
            <Suspense fallback={null}>
              <SopReviewView key={sop} sopId={sop} onLeave={() => setSop(null)} />
            </Suspense>
          )}
          {guide && !sop && (
            <Suspense fallback={null}>
              <CloudGuideScreen key={guide} sopId={guide} onLeave={leaveGuide} />
            </Suspense>
          )}
          <div className="main-route" hidden={sop !== null || guide !== null}>
            {open ? (
              <Suspense fallback={null}>
                <EditorView
                  key={`${open.projectId}/${open.versionId ?? "main"}`}
                  projectId={open.projectId}
                  versionId={open.versionId}
                  requestedProjectId={requested ?? undefined}
                  onRequestAnswered={(accepted) => {
                    if (accepted && requested) setOpen({ projectId: requested });
                    setRequested(null);
                  }}
                  onClose={() => setOpen(null)}
                  onOpenVersion={(versionId) => setOpen({ projectId: open.projectId, versionId })}
                />
              </Suspense>
            ) : (
              <LibraryView onOpen={(projectId) => setOpen({ projectId })} onOpenSop={setSop} onOpenCloudGuide={openGuide} />
            )}
          </div>
        </div>
      </div>
      <SignInWaiting />
      <SopCaptureWithoutControls />
      <Toaster />
    </main>
  );
}
