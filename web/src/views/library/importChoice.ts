// What the import dialog starts from: the default title of a video file, and the screen video and
// camera layer among files dropped on the library.

export const dropNothingMessage = "Drop an MP4, MOV or WebM video to import it.";
const importable = new Set(["mp4", "mov", "m4v", "webm"]);

const lastComponent = (path: string) => path.split("/").filter(Boolean).pop() ?? "";

function extensionOf(name: string): string | undefined {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : undefined;
}

export const isImportableVideo = (path: string): boolean => importable.has(extensionOf(lastComponent(path)) ?? "");

// The file's name without its extension, trimmed and cut to 200 characters; "Imported video" when
// nothing is left. The native side makes the same default.
export function defaultImportTitle(path: string): string {
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  const stem = (dot > 0 ? name.slice(0, dot) : name).trim();
  const cut = [...stem].slice(0, 200).join("");
  return cut === "" ? "Imported video" : cut;
}

// A word naming a camera, bounded by anything but a letter.
const cameraWord = /(?:^|[^\p{L}])(?:cam|camera|webcam|facecam|face)(?=$|[^\p{L}])/iu;
const namesCamera = (path: string) => cameraWord.test(lastComponent(path));

export interface ImportChoice {
  screen: string;
  camera?: string;
}

// Of two or more videos the first two are used: the first is the camera layer only when it alone
// names a camera.
export function importChoiceFromPaths(paths: readonly string[]): ImportChoice | undefined {
  const videos = paths.filter(isImportableVideo);
  if (videos.length === 0) return undefined;
  if (videos.length === 1) return { screen: videos[0] };
  const [first, second] = videos;
  return namesCamera(first) && !namesCamera(second) ? { screen: second, camera: first } : { screen: first, camera: second };
}

// The local paths a drop carries, from its list of file addresses.
export function droppedPaths(data: DataTransfer): string[] {
  const list = data.getData("text/uri-list");
  const paths: string[] = [];
  for (const line of list.split(/\r?\n/)) {
    const entry = line.trim();
    if (entry === "" || entry.startsWith("#")) continue;
    try {
      const url = new URL(entry);
      if (url.protocol === "file:") paths.push(decodeURIComponent(url.pathname));
    } catch {
      // Not an address.
    }
  }
  return paths;
}
