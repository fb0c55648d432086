import { useState } from "react";
import { onOpenProject, useDesktopEvent } from "../../shell/events";
import { EditorView } from "../editor/EditorView";
import { LibraryView } from "../library/LibraryView";
import "./main.css";

interface Open {
  projectId: string;
  versionId?: string;
}

// The main window: the library, or the editor with one recording open. The native side asks for
// a recording with "open-project".
export function MainView() {
  const [open, setOpen] = useState<Open | null>(null);
  useDesktopEvent(onOpenProject, (projectId: unknown) => {
    if (typeof projectId === "string" && projectId !== "") setOpen({ projectId });
  });
  return (
    <main data-view="main" className="main-view">
      <header className="main-header">
        <h1>Tovrenic</h1>
      </header>
      {open ? (
        <EditorView
          key={`${open.projectId}/${open.versionId ?? "main"}`}
          projectId={open.projectId}
          versionId={open.versionId}
          onClose={() => setOpen(null)}
          onOpenVersion={(versionId) => setOpen({ projectId: open.projectId, versionId })}
        />
      ) : (
        <LibraryView onOpen={(projectId) => setOpen({ projectId })} />
      )}
    </main>
  );
}
