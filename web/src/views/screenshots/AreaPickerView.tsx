import { ViewPlaceholder } from "../ViewPlaceholder";

export function AreaPickerView() {
  return <ViewPlaceholder view="area-picker" name="Area picker" />;
}
