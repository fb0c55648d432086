// The bar window is exactly as big as the bar: without a compositing manager every transparent
// pixel around it would show as black, so the window leaves no room for a shadow.

export function barWindowSize(contentWidth: number, contentHeight: number): { width: number; height: number } | null {
  const width = Math.ceil(contentWidth);
  const height = Math.ceil(contentHeight);
  if (!(width > 0 && height > 0)) return null;
  return { width, height };
}
