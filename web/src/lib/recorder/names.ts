// Names the bar gives new recordings and screenshots: "Tovrenic Recording 2025-03-04 at 10.11.12".

export type NameWord = "Recording" | "GIF" | "Screenshot";

const twoDigits = (value: number) => String(value).padStart(2, "0");

export function generatedName(word: NameWord, at: Date = new Date()): string {
  const date = [String(at.getFullYear()).padStart(4, "0"), twoDigits(at.getMonth() + 1), twoDigits(at.getDate())].join("-");
  const time = [at.getHours(), at.getMinutes(), at.getSeconds()].map(twoDigits).join(".");
  return `Tovrenic ${word} ${date} at ${time}`;
}
