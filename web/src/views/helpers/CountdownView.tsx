import { ViewPlaceholder } from "../ViewPlaceholder";

export function CountdownView() {
  return <ViewPlaceholder view="countdown" name="Countdown" />;
}
