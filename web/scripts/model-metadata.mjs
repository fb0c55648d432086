// Adds TensorFlow Lite model metadata to the selfie-segmentation model, which ships without any:
// the image segmenter of tasks-vision needs it to know that the float input takes RGB values
// scaled from 0..255 to 0..1. The model's own bytes stay as they are; a new root table in front
// of them names the old tables plus one more buffer that holds the metadata.
//
// FlatBuffers offsets point forward only, so everything new that the old content refers to is
// not needed, and everything new is written before the parts it refers to, parents first.

class ForwardWriter {
  constructor() {
    this.bytes = new Uint8Array(4096);
    this.view = new DataView(this.bytes.buffer);
    this.length = 0;
  }
  reserve(count) {
    while (this.length + count > this.bytes.length) {
      const grown = new Uint8Array(this.bytes.length * 2);
      grown.set(this.bytes);
      this.bytes = grown;
      this.view = new DataView(grown.buffer);
    }
    const at = this.length;
    this.length += count;
    return at;
  }
  align(to, offsetWithin = 0) {
    while ((this.length + offsetWithin) % to !== 0) this.reserve(1);
  }
  u8(at, value) { this.view.setUint8(at, value); }
  u16(at, value) { this.view.setUint16(at, value, true); }
  u32(at, value) { this.view.setUint32(at, value, true); }
  i32(at, value) { this.view.setInt32(at, value, true); }
  f32(at, value) { this.view.setFloat32(at, value, true); }
  // A reference stored at `slot` to something at `target` (later in the buffer).
  ref(slot, target) {
    if (target <= slot) throw new Error("model metadata: a reference would point backwards");
    this.u32(slot, target - slot);
  }
  // A table whose fields are each four bytes wide, by field index; `fields` maps the index to
  // "u8", "u32" or "ref". Answers the table's position and each field's slot.
  table(fields) {
    const count = Math.max(...Object.keys(fields).map(Number)) + 1;
    this.align(2);
    const vtable = this.reserve(4 + 2 * count);
    this.align(4);
    const table = this.reserve(4 + 4 * Object.keys(fields).length);
    this.u16(vtable, 4 + 2 * count);
    this.u16(vtable + 2, 4 + 4 * Object.keys(fields).length);
    this.i32(table, table - vtable);
    const slots = {};
    Object.keys(fields).map(Number).sort((a, b) => a - b).forEach((index, order) => {
      slots[index] = table + 4 + 4 * order;
      this.u16(vtable + 4 + 2 * index, 4 + 4 * order);
    });
    return { table, slots };
  }
  string(text) {
    const encoded = new TextEncoder().encode(text);
    this.align(4);
    const at = this.reserve(4 + encoded.length + 1);
    this.u32(at, encoded.length);
    this.bytes.set(encoded, at + 4);
    return at;
  }
  floats(values) {
    this.align(4);
    const at = this.reserve(4 + 4 * values.length);
    this.u32(at, values.length);
    values.forEach((value, i) => this.f32(at + 4 + 4 * i, value));
    return at;
  }
  // A vector of references; answers its position and the slots to fill.
  refs(count) {
    this.align(4);
    const at = this.reserve(4 + 4 * count);
    this.u32(at, count);
    return { at, slots: Array.from({ length: count }, (_, i) => at + 4 + 4 * i) };
  }
  done() {
    return this.bytes.slice(0, this.length);
  }
}

// The metadata flatbuffer ("M001"): one RGB image input normalised by (x - 0) / 255 into 0..1,
// one grey-scale confidence output.
export function selfieSegmentationMetadata({ name, version }) {
  const w = new ForwardWriter();
  const root = w.reserve(4);
  w.bytes.set(new TextEncoder().encode("M001"), w.reserve(4));
  const model = w.table({ 0: "ref", 2: "ref", 3: "ref", 7: "ref" });
  w.ref(root, model.table);
  w.ref(model.slots[0], w.string(name));
  w.ref(model.slots[2], w.string(version));
  const subgraphs = w.refs(1);
  w.ref(model.slots[3], subgraphs.at);
  w.ref(model.slots[7], w.string("1.0.0"));
  const subgraph = w.table({ 0: "ref", 2: "ref", 3: "ref" });
  w.ref(subgraphs.slots[0], subgraph.table);
  w.ref(subgraph.slots[0], w.string("selfie segmentation"));
  const inputs = w.refs(1);
  w.ref(subgraph.slots[2], inputs.at);
  const outputs = w.refs(1);
  w.ref(subgraph.slots[3], outputs.at);

  // Input: name, content (image properties, RGB), process units (normalisation), stats.
  const input = w.table({ 0: "ref", 3: "ref", 4: "ref", 5: "ref" });
  w.ref(inputs.slots[0], input.table);
  w.ref(input.slots[0], w.string("image"));
  const inputContent = w.table({ 0: "u8", 1: "ref" });
  w.ref(input.slots[3], inputContent.table);
  w.u8(inputContent.slots[0], 2); // ContentProperties.ImageProperties
  const inputImage = w.table({ 0: "u8" });
  w.ref(inputContent.slots[1], inputImage.table);
  w.u8(inputImage.slots[0], 1); // ColorSpaceType.RGB
  const units = w.refs(1);
  w.ref(input.slots[4], units.at);
  const unit = w.table({ 0: "u8", 1: "ref" });
  w.ref(units.slots[0], unit.table);
  w.u8(unit.slots[0], 1); // ProcessUnitOptions.NormalizationOptions
  const normalization = w.table({ 0: "ref", 1: "ref" });
  w.ref(unit.slots[1], normalization.table);
  w.ref(normalization.slots[0], w.floats([0]));
  w.ref(normalization.slots[1], w.floats([255]));
  const stats = w.table({ 0: "ref", 1: "ref" });
  w.ref(input.slots[5], stats.table);
  w.ref(stats.slots[0], w.floats([1]));
  w.ref(stats.slots[1], w.floats([0]));

  // Output: name and content (image properties, grey scale).
  const output = w.table({ 0: "ref", 3: "ref" });
  w.ref(outputs.slots[0], output.table);
  w.ref(output.slots[0], w.string("segmentation"));
  const outputContent = w.table({ 0: "u8", 1: "ref" });
  w.ref(output.slots[3], outputContent.table);
  w.u8(outputContent.slots[0], 2);
  const outputImage = w.table({ 0: "u8" });
  w.ref(outputContent.slots[1], outputImage.table);
  w.u8(outputImage.slots[0], 2); // ColorSpaceType.GRAYSCALE
  return w.done();
}

// Reads a field of a table: the absolute position of its slot, or undefined when absent.
function fieldSlot(view, table, index) {
  const vtable = table - view.getInt32(table, true);
  const size = view.getUint16(vtable, true);
  if (4 + 2 * index >= size) return undefined;
  const offset = view.getUint16(vtable + 4 + 2 * index, true);
  return offset === 0 ? undefined : table + offset;
}

const target = (view, slot) => slot + view.getUint32(slot, true);

// The model with `metadata` added under the name TFLITE_METADATA.
export function withModelMetadata(model, metadata) {
  const old = new DataView(model.buffer, model.byteOffset, model.byteLength);
  if (new TextDecoder().decode(model.subarray(4, 8)) !== "TFL3") throw new Error("model metadata: not a TensorFlow Lite model");
  const oldRoot = old.getUint32(0, true);
  if (fieldSlot(old, oldRoot, 6) !== undefined) throw new Error("model metadata: the model has metadata already");

  const w = new ForwardWriter();
  const root = w.reserve(4);
  w.bytes.set(new TextEncoder().encode("TFL3"), w.reserve(4));
  const present = [0, 1, 2, 3, 4, 5, 7].filter((index) => fieldSlot(old, oldRoot, index) !== undefined);
  const fields = Object.fromEntries([...present, 4, 6].map((index) => [index, index === 0 ? "u32" : "ref"]));
  const table = w.table(fields);
  w.ref(root, table.table);
  const buffersSlot = fieldSlot(old, oldRoot, 4);
  const oldBuffers = target(old, buffersSlot);
  const bufferCount = old.getUint32(oldBuffers, true);
  const buffers = w.refs(bufferCount + 1);
  w.ref(table.slots[4], buffers.at);
  const entries = w.refs(1);
  w.ref(table.slots[6], entries.at);
  const entry = w.table({ 0: "ref", 1: "u32" });
  w.ref(entries.slots[0], entry.table);
  w.u32(entry.slots[1], bufferCount);
  w.ref(entry.slots[0], w.string("TFLITE_METADATA"));
  const buffer = w.table({ 0: "ref" });
  w.ref(buffers.slots[bufferCount], buffer.table);

  // The old model follows, shifted by a multiple of 16 so that its aligned data stays aligned.
  w.align(16);
  const shift = w.reserve(model.length);
  w.bytes.set(model, shift);
  for (const index of present) {
    if (index === 4) continue;
    const slot = fieldSlot(old, oldRoot, index);
    if (index === 0) w.u32(table.slots[0], old.getUint32(slot, true));
    else w.ref(table.slots[index], shift + target(old, slot));
  }
  for (let i = 0; i < bufferCount; i++) w.ref(buffers.slots[i], shift + target(old, oldBuffers + 4 + 4 * i));

  // The metadata's bytes, 16-aligned like every buffer's data.
  w.align(16, 4);
  const data = w.reserve(4 + metadata.length);
  w.u32(data, metadata.length);
  w.bytes.set(metadata, data + 4);
  w.ref(buffer.slots[0], data);
  w.align(4);
  return w.done();
}
