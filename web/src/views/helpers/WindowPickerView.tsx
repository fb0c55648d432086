import { ViewPlaceholder } from "../ViewPlaceholder";

export function WindowPickerView() {
  return <ViewPlaceholder view="window-picker" name="Window picker" />;
}
