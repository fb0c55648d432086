import { ViewPlaceholder } from "../ViewPlaceholder";

export function TextToastView() {
  return <ViewPlaceholder view="text-toast" name="Text capture" />;
}
