// The bar window takes the size of the bar's outermost element after every layout.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { barWindowSize } from "../../lib/recorder/barSize";

export function useBarSize(element: RefObject<HTMLElement | null>): void {
  const sent = useRef<string | null>(null);
  useLayoutEffect(() => {
    const box = element.current?.getBoundingClientRect();
    if (!box) return;
    const size = barWindowSize(box.width, box.height);
    if (!size) return;
    const key = `${size.width}x${size.height}`;
    if (key === sent.current) return;
    sent.current = key;
    desktopApi.setRecorderSize(size.width, size.height).catch(() => {});
  });
}
