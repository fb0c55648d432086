// A command invoked through a page's bridge, its refusal answered as { rejected: error } instead of
// thrown, so that a test can look at what the program said.
import type { Page } from "playwright-core";

export function invokeOrRefusal(page: Page, name: string, payload: object = {}): Promise<any> {
  return page.evaluate(
    async ([command, args]) => {
      try {
        return await (window as any).__TOVRENIC__.invoke(command, args);
      } catch (error) {
        return { rejected: error };
      }
    },
    [name, payload] as const,
  );
}
