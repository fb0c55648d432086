import { ViewPlaceholder } from "../ViewPlaceholder";

export function CameraPreviewView() {
  return <ViewPlaceholder view="camera-preview" name="Camera bubble" />;
}
