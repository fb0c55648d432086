// The countdown before a capture: shows the seconds, counts them down once a second, and runs the
// capture shortly after its window is gone so that the window is not in the picture.

export const countdownTickMs = 1000;
export const actionDelayMs = 120;

export interface CountdownWindow {
  show(seconds: number): Promise<unknown>;
  /** Every second after the first: the number now shown. */
  tick(value: number): void;
  hide(): Promise<unknown>;
  /** The number the bar shows, or null when no countdown runs. */
  changed(value: number | null): void;
  failed(error: unknown): void;
}

export class Countdown {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private value: number | null = null;
  private generation = 0;

  constructor(private readonly window: CountdownWindow) {}

  get running(): boolean {
    return this.value !== null;
  }

  run(seconds: number, action: () => void): void {
    this.stopTimer();
    const run = ++this.generation;
    if (seconds <= 0) {
      this.set(null);
      action();
      return;
    }
    this.set(seconds);
    this.window.show(seconds).catch((error) => this.window.failed(error));
    const step = () => {
      if (run !== this.generation || this.value === null) return;
      const next = this.value - 1;
      if (next > 0) {
        this.set(next);
        this.window.tick(next);
        this.timer = setTimeout(step, countdownTickMs);
        return;
      }
      this.set(null);
      this.timer = null;
      this.window.hide().then(
        () => this.afterHide(run, action),
        () => this.afterHide(run, action),
      );
    };
    this.timer = setTimeout(step, countdownTickMs);
  }

  cancel(): void {
    this.generation++;
    this.stopTimer();
    if (this.value === null) return;
    this.set(null);
    this.window.hide().catch(() => {});
  }

  private afterHide(run: number, action: () => void): void {
    if (run !== this.generation) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (run === this.generation) action();
    }, actionDelayMs);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private set(value: number | null): void {
    this.value = value;
    this.window.changed(value);
  }
}
