import { viewNameFromHash } from "./route";

export function App() {
  const view = viewNameFromHash(window.location.hash);
  return (
    <main data-view={view}>
      <h1>Tovrenic</h1>
    </main>
  );
}
