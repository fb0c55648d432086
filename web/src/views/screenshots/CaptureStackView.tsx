import { ViewPlaceholder } from "../ViewPlaceholder";

export function CaptureStackView() {
  return <ViewPlaceholder view="capture-stack" name="Capture cards" />;
}
