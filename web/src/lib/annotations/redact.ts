// The two redaction filters. Both work on the pixels of their own region only.

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** Every n × n block, from the top-left corner, takes its mean colour; edge blocks are smaller. */
export function pixelate(pixels: Pixels, strength: number): void {
  const n = Math.max(1, Math.round(strength));
  const { data, width, height } = pixels;
  for (let top = 0; top < height; top += n) {
    const bottom = Math.min(height, top + n);
    for (let left = 0; left < width; left += n) {
      const right = Math.min(width, left + n);
      const sum = [0, 0, 0, 0];
      for (let y = top; y < bottom; y++)
        for (let x = left; x < right; x++) for (let c = 0; c < 4; c++) sum[c] += data[(y * width + x) * 4 + c];
      const count = (bottom - top) * (right - left);
      const mean = sum.map((total) => Math.round(total / count));
      for (let y = top; y < bottom; y++)
        for (let x = left; x < right; x++) for (let c = 0; c < 4; c++) data[(y * width + x) * 4 + c] = mean[c];
    }
  }
}

function boxBlur(cells: Float64Array, width: number, height: number, horizontal: boolean): Float64Array {
  const out = new Float64Array(cells.length);
  const at = (x: number, y: number) => (Math.min(height - 1, Math.max(0, y)) * width + Math.min(width - 1, Math.max(0, x))) * 4;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const before = horizontal ? at(x - 1, y) : at(x, y - 1);
      const after = horizontal ? at(x + 1, y) : at(x, y + 1);
      const here = at(x, y);
      for (let c = 0; c < 4; c++) out[here + c] = (cells[before + c] + cells[here + c] + cells[after + c]) / 3;
    }
  return out;
}

/** Reduces the region n times, box-blurs the small grid twice each way and scales it back up. */
export function blur(pixels: Pixels, strength: number): void {
  const n = Math.max(2, Math.round(Math.max(2, Math.round(strength)) / 2));
  const { data, width, height } = pixels;
  const cw = Math.ceil(width / n);
  const ch = Math.ceil(height / n);
  let cells: Float64Array = new Float64Array(cw * ch * 4);
  for (let cy = 0; cy < ch; cy++)
    for (let cx = 0; cx < cw; cx++) {
      const sum = [0, 0, 0, 0];
      let count = 0;
      for (let y = cy * n; y < Math.min(height, cy * n + n); y++)
        for (let x = cx * n; x < Math.min(width, cx * n + n); x++) {
          for (let c = 0; c < 4; c++) sum[c] += data[(y * width + x) * 4 + c];
          count += 1;
        }
      for (let c = 0; c < 4; c++) cells[(cy * cw + cx) * 4 + c] = sum[c] / count;
    }
  for (let pass = 0; pass < 2; pass++) {
    cells = boxBlur(cells, cw, ch, true);
    cells = boxBlur(cells, cw, ch, false);
  }
  const source = (position: number, cellsAlong: number) => Math.min(cellsAlong - 1, Math.max(0, (position + 0.5) / n - 0.5));
  for (let y = 0; y < height; y++) {
    const sy = source(y, ch);
    const y0 = Math.floor(sy);
    const y1 = Math.min(ch - 1, y0 + 1);
    const fy = sy - y0;
    for (let x = 0; x < width; x++) {
      const sx = source(x, cw);
      const x0 = Math.floor(sx);
      const x1 = Math.min(cw - 1, x0 + 1);
      const fx = sx - x0;
      for (let c = 0; c < 4; c++) {
        const top = cells[(y0 * cw + x0) * 4 + c] * (1 - fx) + cells[(y0 * cw + x1) * 4 + c] * fx;
        const bottom = cells[(y1 * cw + x0) * 4 + c] * (1 - fx) + cells[(y1 * cw + x1) * 4 + c] * fx;
        data[(y * width + x) * 4 + c] = Math.round(top * (1 - fy) + bottom * fy);
      }
    }
  }
}
