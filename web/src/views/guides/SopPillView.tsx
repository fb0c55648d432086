import { ViewPlaceholder } from "../ViewPlaceholder";

export function SopPillView() {
  return <ViewPlaceholder view="sop-pill" name="Guide capture" />;
}
