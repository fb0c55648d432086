import type { CameraLayer, CameraShape } from "../../lib/edit/model";
import type { ChangeDocument } from "./panelProps";

interface Props {
  camera: CameraLayer;
  change: ChangeDocument;
}

const shapes: readonly [CameraShape, string][] = [
  ["circle", "Circle"],
  ["rounded", "Rounded"],
  ["square", "Square"],
];

export function CameraPanel({ camera, change }: Props) {
  const set = (patch: Partial<CameraLayer>) =>
    change(({ edit }) => ({ edit: { ...edit, camera: { ...(edit.camera ?? camera), ...patch } } }));
  return (
    <section className="panel" aria-label="Camera">
      <h3>Camera</h3>
      <div className="panel-row">
        <label>
          <input type="checkbox" checked={camera.visible} onChange={(event) => set({ visible: event.target.checked })} /> Show the
          camera
        </label>
        <label>
          Shape{" "}
          <select value={camera.shape} onChange={(event) => set({ shape: event.target.value as CameraShape })}>
            {shapes.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Size{" "}
          <input type="range" min={0.08} max={0.8} step={0.01} value={camera.size} onChange={(event) => set({ size: Number(event.target.value) })} />
        </label>
        <label>
          <input type="checkbox" checked={camera.mirror} onChange={(event) => set({ mirror: event.target.checked })} /> Mirror
        </label>
      </div>
      <p className="panel-note">Click the picture to move the camera there.</p>
    </section>
  );
}
