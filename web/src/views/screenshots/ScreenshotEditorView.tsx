import { ViewPlaceholder } from "../ViewPlaceholder";

export function ScreenshotEditorView() {
  return <ViewPlaceholder view="screenshot-editor" name="Screenshot editor" />;
}
