import { ViewPlaceholder } from "../ViewPlaceholder";

export function RecorderView() {
  return <ViewPlaceholder view="recorder" name="Recorder bar" />;
}
