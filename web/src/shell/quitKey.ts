// Ctrl+Q quits the program from any of its windows, as the tray menu's Quit does.
import { useEffect } from "react";
import { desktopApi } from "./desktopApi";

export function isQuitKey(event: KeyboardEvent): boolean {
  return event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey && event.key.toLowerCase() === "q";
}

export function useQuitKey(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isQuitKey(event) || event.repeat) return;
      event.preventDefault();
      // A window whose program is gone has no one to tell.
      void desktopApi.quitApp().catch(() => undefined);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}
