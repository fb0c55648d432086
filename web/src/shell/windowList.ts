// The windows the framework has open now, whoever opened or closed them.
import { bridge } from "./bridge";

export async function openWindowLabels(): Promise<string[]> {
  const labels = await bridge().invoke("framework:window.windows");
  if (!Array.isArray(labels)) throw new Error("The window list could not be read.");
  return labels.filter((label): label is string => typeof label === "string");
}
