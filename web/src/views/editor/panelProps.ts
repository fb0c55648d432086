import type { DocumentFacts, EditorDocument } from "./editorDocument";

export interface Selection {
  inMs?: number;
  outMs?: number;
}

export type ChangeDocument = (update: (document: EditorDocument, facts: DocumentFacts) => Partial<EditorDocument>) => void;

export interface PanelProps {
  document: EditorDocument;
  durationMs: number;
  playheadMs: number;
  selection: Selection;
  change: ChangeDocument;
  onSeek(sourceMs: number): void;
}
