import { ViewPlaceholder } from "../ViewPlaceholder";

export function ScrollCaptureView() {
  return <ViewPlaceholder view="scroll-capture" name="Scrolling capture" />;
}
