// Stands in for a view that is not built yet, so every window shows which view it loaded.
export function ViewPlaceholder({ name, view }: { name: string; view: string }) {
  return (
    <main data-view={view}>
      <h1>{name}</h1>
    </main>
  );
}
