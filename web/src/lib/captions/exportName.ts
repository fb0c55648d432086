// The name of a file the editor saves into the project's exports folder, built so that the
// library's export name check accepts it. `extension` includes its dot (".srt").
const maxNameLength = 160;
const maxStemLength = 150;

function withoutEdgeMarks(text: string): string {
  return text.replace(/^[-.]+|[-.]+$/g, "");
}

export function exportFileName(name: string, extension: string): string {
  const cleaned = withoutEdgeMarks(name.replace(/[^A-Za-z0-9._-]/g, "-").replace(/-+/g, "-").replace(/\.+/g, "."));
  const endsWithExtension = cleaned.toLowerCase().endsWith(extension.toLowerCase());
  // A long name keeps its extension: cutting it off would make the name one the library refuses.
  const stem = endsWithExtension
    ? cleaned.slice(0, cleaned.length - extension.length).slice(0, maxNameLength - extension.length)
    : cleaned.replace(/\.[A-Za-z0-9]+$/, "").slice(0, maxStemLength);
  // No separator is left in front of the extension ("clip-.srt").
  const trimmed = withoutEdgeMarks(stem);
  return (trimmed === "" ? "recording" : trimmed) + extension;
}
