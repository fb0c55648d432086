// The test X server has one keyboard: keys pressed by two test processes at once mix their
// modifiers. Tests that press keys hold the lock every test process on the same display shares
// (the native tests' KeyboardLock takes the same file) until they release it.
import { spawn } from "node:child_process";

export async function holdKeyboard(): Promise<() => Promise<void>> {
  const path = `/tmp/tovrenic-keyboard${process.env.DISPLAY ?? ""}.lock`;
  // flock holds the lock for as long as the command runs; cat runs until its input closes.
  const holder = spawn("flock", ["--exclusive", path, "sh", "-c", "echo held && exec cat"], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise<void>((resolve) => holder.once("exit", () => resolve()));
  await new Promise<void>((resolve, reject) => {
    holder.stdout!.on("data", (chunk: Buffer) => chunk.toString().includes("held") && resolve());
    holder.once("error", reject);
    holder.once("exit", (code) => reject(new Error(`flock ${path} ended with ${code} before holding the lock`)));
  });
  return async () => {
    holder.stdin!.end();
    await exited;
  };
}
