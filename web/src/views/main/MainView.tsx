import { ViewPlaceholder } from "../ViewPlaceholder";

export function MainView() {
  return <ViewPlaceholder view="main" name="Tovrenic" />;
}
