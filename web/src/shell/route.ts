// The view a window shows is named by its URL fragment ("#recorder", "#area-picker?display=1").
export function viewNameFromHash(hash: string): string {
  const fragment = hash.startsWith("#") ? hash.slice(1) : hash;
  const name = fragment.split(/[?/]/, 1)[0];
  return name === "" ? "main" : name;
}
