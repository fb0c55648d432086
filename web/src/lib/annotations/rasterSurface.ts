// A small software canvas for tests: fills rectangles and paths (as polygons), draws images with
// nearest-neighbour sampling and reads and writes pixels, so drawing code can be checked pixel by pixel.
// Strokes and text are only recorded.

type Matrix = [number, number, number, number, number, number];
type Poly = [number, number][];

interface State {
  fillStyle: unknown;
  strokeStyle: unknown;
  globalAlpha: number;
  globalCompositeOperation: string;
  matrix: Matrix;
  [key: string]: unknown;
}

function parseColor(style: unknown): [number, number, number, number] {
  if (typeof style === "object" && style !== null && "stops" in style) {
    const stops = (style as { stops: string[] }).stops;
    return parseColor(stops[0] ?? "#000");
  }
  const text = String(style).trim();
  const rgba = /^rgba?\(([^)]*)\)$/.exec(text);
  if (rgba) {
    const [r, g, b, a = 1] = rgba[1].split(",").map(Number);
    return [r, g, b, a];
  }
  let digits = text.replace(/^#/, "");
  if (digits.length <= 4) digits = [...digits].map((d) => d + d).join("");
  const at = (i: number) => parseInt(digits.slice(i, i + 2), 16);
  return [at(0), at(2), at(4), digits.length === 8 ? at(6) / 255 : 1];
}

export class RasterSurface {
  readonly data: Uint8ClampedArray;
  readonly calls: { name: string; args: unknown[] }[] = [];
  private context: RasterContext | null = null;
  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    this.data = new Uint8ClampedArray(width * height * 4);
  }

  static filled(width: number, height: number, pixel: (x: number, y: number) => [number, number, number, number]) {
    const surface = new RasterSurface(width, height);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) surface.data.set(pixel(x, y), (y * width + x) * 4);
    return surface;
  }

  pixel(x: number, y: number): number[] {
    const i = (y * this.width + x) * 4;
    return [...this.data.slice(i, i + 4)];
  }

  getContext(): RasterContext {
    this.context ??= new RasterContext(this);
    return this.context;
  }
}

const identity: Matrix = [1, 0, 0, 1, 0, 0];

export class RasterContext {
  private state: State = { fillStyle: "#000", strokeStyle: "#000", globalAlpha: 1, globalCompositeOperation: "source-over", matrix: identity };
  private stack: State[] = [];
  private path: Poly[] = [];
  private current: Poly | null = null;

  constructor(readonly canvas: RasterSurface) {
    return new Proxy(this, {
      get(target, key, receiver) {
        if (key in target) return Reflect.get(target, key, receiver);
        if (typeof key === "string" && key in target.state) return target.state[key];
        return (...args: unknown[]) => target.canvas.calls.push({ name: String(key), args });
      },
      set(target, key, value) {
        if (key in target) return Reflect.set(target, key, value);
        target.state[key as string] = value;
        return true;
      },
    });
  }

  private point(x: number, y: number): [number, number] {
    const [a, b, c, d, e, f] = this.state.matrix;
    return [a * x + c * y + e, b * x + d * y + f];
  }

  save() {
    this.stack.push({ ...this.state });
  }
  restore() {
    this.state = this.stack.pop() ?? this.state;
  }
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number) {
    this.state.matrix = [a, b, c, d, e, f];
  }
  scale(x: number, y: number) {
    const [a, b, c, d, e, f] = this.state.matrix;
    this.state.matrix = [a * x, b * x, c * y, d * y, e, f];
  }
  beginPath() {
    this.path = [];
    this.current = null;
  }
  moveTo(x: number, y: number) {
    this.current = [this.point(x, y)];
    this.path.push(this.current);
  }
  lineTo(x: number, y: number) {
    if (!this.current) return this.moveTo(x, y);
    this.current.push(this.point(x, y));
  }
  quadraticCurveTo(_cx: number, _cy: number, x: number, y: number) {
    this.lineTo(x, y);
  }
  closePath() {}
  rect(x: number, y: number, w: number, h: number) {
    this.path.push([this.point(x, y), this.point(x + w, y), this.point(x + w, y + h), this.point(x, y + h)]);
    this.current = null;
  }
  roundRect(x: number, y: number, w: number, h: number, r: number) {
    const poly: Poly = [];
    const corners: [number, number, number][] = [
      [x + w - r, y + r, -Math.PI / 2],
      [x + w - r, y + h - r, 0],
      [x + r, y + h - r, Math.PI / 2],
      [x + r, y + r, Math.PI],
    ];
    for (const [cx, cy, start] of corners)
      for (let i = 0; i <= 8; i++) {
        const t = start + (i / 8) * (Math.PI / 2);
        poly.push(this.point(cx + r * Math.cos(t), cy + r * Math.sin(t)));
      }
    this.path.push(poly);
    this.current = null;
  }
  ellipse(cx: number, cy: number, rx: number, ry: number) {
    const poly: Poly = [];
    for (let i = 0; i < 96; i++) {
      const t = (i / 96) * Math.PI * 2;
      poly.push(this.point(cx + rx * Math.cos(t), cy + ry * Math.sin(t)));
    }
    this.path.push(poly);
    this.current = null;
  }
  arc(cx: number, cy: number, r: number) {
    this.ellipse(cx, cy, r, r);
  }
  createLinearGradient(...args: number[]) {
    return this.gradient("createLinearGradient", args);
  }
  createRadialGradient(...args: number[]) {
    return this.gradient("createRadialGradient", args);
  }
  private gradient(name: string, args: number[]) {
    const stops: string[] = [];
    this.canvas.calls.push({ name, args: [...args, stops] });
    return { stops, addColorStop: (_at: number, color: string) => stops.push(color) };
  }
  measureText(text: string) {
    return { width: text.length * 10 };
  }
  fillRect(x: number, y: number, w: number, h: number) {
    const saved = this.path;
    this.path = [];
    this.rect(x, y, w, h);
    this.fill();
    this.path = saved;
  }
  fill() {
    this.canvas.calls.push({ name: "fill", args: [this.state.fillStyle] });
    const color = parseColor(this.state.fillStyle);
    for (let y = 0; y < this.canvas.height; y++)
      for (let x = 0; x < this.canvas.width; x++)
        if (this.winding(x + 0.5, y + 0.5) !== 0) this.blend(x, y, color[0], color[1], color[2], color[3]);
  }
  private winding(px: number, py: number): number {
    let count = 0;
    for (const poly of this.path)
      for (let i = 0; i < poly.length; i++) {
        const [x1, y1] = poly[i];
        const [x2, y2] = poly[(i + 1) % poly.length];
        if (y1 <= py && y2 > py && (x2 - x1) * (py - y1) - (px - x1) * (y2 - y1) > 0) count++;
        else if (y1 > py && y2 <= py && (x2 - x1) * (py - y1) - (px - x1) * (y2 - y1) < 0) count--;
      }
    return count;
  }
  private blend(x: number, y: number, r: number, g: number, b: number, alpha: number) {
    const data = this.canvas.data;
    const i = (y * this.canvas.width + x) * 4;
    const sa = alpha * this.state.globalAlpha;
    const da = data[i + 3] / 255;
    if (this.state.globalCompositeOperation === "destination-out") {
      data[i + 3] = Math.round(da * (1 - sa) * 255);
      return;
    }
    const oa = sa + da * (1 - sa);
    if (oa === 0) return data.fill(0, i, i + 4);
    const mix = (s: number, d: number) => Math.round((s * sa + d * da * (1 - sa)) / oa);
    data[i] = mix(r, data[i]);
    data[i + 1] = mix(g, data[i + 1]);
    data[i + 2] = mix(b, data[i + 2]);
    data[i + 3] = Math.round(oa * 255);
  }
  drawImage(source: RasterSurface, ...args: number[]) {
    this.canvas.calls.push({ name: "drawImage", args: [source, ...args] });
    const [sx, sy, sw, sh, dx, dy, dw, dh] =
      args.length === 8
        ? args
        : args.length === 4
          ? [0, 0, source.width, source.height, ...args]
          : [0, 0, source.width, source.height, args[0], args[1], source.width, source.height];
    const [left, top] = this.point(dx, dy);
    const [right, bottom] = this.point(dx + dw, dy + dh);
    for (let y = Math.max(0, Math.ceil(top - 0.5)); y < Math.min(this.canvas.height, Math.ceil(bottom - 0.5)); y++)
      for (let x = Math.max(0, Math.ceil(left - 0.5)); x < Math.min(this.canvas.width, Math.ceil(right - 0.5)); x++) {
        const u = Math.floor(sx + ((x + 0.5 - left) / (right - left)) * sw);
        const v = Math.floor(sy + ((y + 0.5 - top) / (bottom - top)) * sh);
        if (u < 0 || v < 0 || u >= source.width || v >= source.height) continue;
        const [r, g, b, a] = source.pixel(u, v);
        this.blend(x, y, r, g, b, a / 255);
      }
  }
  getImageData(x: number, y: number, w: number, h: number) {
    const data = new Uint8ClampedArray(w * h * 4);
    for (let row = 0; row < h; row++)
      data.set(this.canvas.data.slice(((y + row) * this.canvas.width + x) * 4, ((y + row) * this.canvas.width + x + w) * 4), row * w * 4);
    return { data, width: w, height: h };
  }
  putImageData(image: { data: Uint8ClampedArray; width: number; height: number }, x: number, y: number) {
    for (let row = 0; row < image.height; row++)
      this.canvas.data.set(image.data.slice(row * image.width * 4, (row + 1) * image.width * 4), ((y + row) * this.canvas.width + x) * 4);
  }
}

/** A surface maker for the drawing code that hands out raster surfaces and keeps them for inspection. */
export function rasterMaker() {
  const made: RasterSurface[] = [];
  const make = (width: number, height: number) => {
    const surface = new RasterSurface(width, height);
    made.push(surface);
    return surface as unknown as HTMLCanvasElement;
  };
  return { make, made };
}
