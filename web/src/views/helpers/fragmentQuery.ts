import { useLayoutEffect } from "react";

/** The parameters after the first "?" of the window's fragment ("#countdown?n=3" gives n=3). */
export function fragmentQuery(fragment: string = window.location.hash): URLSearchParams {
  const at = fragment.indexOf("?");
  return new URLSearchParams(at < 0 ? "" : fragment.slice(at + 1));
}

/** Transparent windows show only what the view paints. */
export function useTransparentPage(): void {
  useLayoutEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
  }, []);
}
