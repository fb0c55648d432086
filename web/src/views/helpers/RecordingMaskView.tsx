import { ViewPlaceholder } from "../ViewPlaceholder";

export function RecordingMaskView() {
  return <ViewPlaceholder view="recording-mask" name="Recording mask" />;
}
