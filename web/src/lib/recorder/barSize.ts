// The bar window follows the size of its content, with room for the shadow around it.

const shadowRoom = 16;

export function barWindowSize(contentWidth: number, contentHeight: number): { width: number; height: number } | null {
  const width = Math.ceil(contentWidth) + shadowRoom;
  const height = Math.ceil(contentHeight) + shadowRoom;
  if (!(width > shadowRoom && height > shadowRoom)) return null;
  return { width, height };
}
