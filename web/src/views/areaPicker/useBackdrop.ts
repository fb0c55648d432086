import { useEffect, useState } from "react";
import { desktopApi } from "../../shell/desktopApi";

/**
 * The frozen picture of the display behind a picker that opened hidden (a desktop without a
 * compositing manager). Once the picture is decoded and on the page, or could not be had, the window
 * asks to be shown: a picker without its picture is still a picker, only a darker one.
 */
export function useBackdrop(wanted: boolean): string | null {
  const [url, setUrl] = useState<string | null>(null);
  const [settled, setSettled] = useState(!wanted);

  useEffect(() => {
    if (!wanted) return;
    let live = true;
    let made: string | null = null;
    (async () => {
      try {
        const bytes = await desktopApi.areaPickerBackdrop();
        made = URL.createObjectURL(new Blob([bytes as ArrayBuffer], { type: "image/png" }));
        const image = new Image();
        image.src = made;
        await image.decode();
        if (live) setUrl(made);
      } catch {
        // Shown without the picture.
      } finally {
        if (live) setSettled(true);
      }
    })();
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [wanted]);

  // After the render that put the picture on the page.
  useEffect(() => {
    if (wanted && settled) desktopApi.areaPickerReady().catch(() => {});
  }, [wanted, settled]);

  return url;
}
