import { ViewPlaceholder } from "../ViewPlaceholder";

export function TeleprompterView() {
  return <ViewPlaceholder view="teleprompter" name="Teleprompter" />;
}
