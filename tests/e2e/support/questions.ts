// Answers the questions the page asks in its own dialog (role "alertdialog"), as a person clicking
// its buttons would: `reply` gets the question's text and says yes or no. Holds across reloads.
import type { Page } from "playwright-core";

function watchQuestions(): void {
  const page = window as unknown as { __tovrenicQuestions?: boolean; __tovrenicQuestion(text: string): Promise<boolean> };
  if (page.__tovrenicQuestions) return;
  page.__tovrenicQuestions = true;
  const answer = () => {
    for (const dialog of document.querySelectorAll<HTMLElement>("[role=alertdialog]:not([data-answering])")) {
      dialog.setAttribute("data-answering", "");
      const text = dialog.querySelector(".question-text")?.textContent ?? "";
      void page.__tovrenicQuestion(text).then((yes) => {
        const [cancel, confirm] = dialog.querySelectorAll<HTMLButtonElement>(".question-buttons button");
        (yes ? confirm : cancel)?.click();
      });
    }
  };
  const start = () => new MutationObserver(answer).observe(document.documentElement, { subtree: true, childList: true });
  if (document.documentElement) start();
  else document.addEventListener("DOMContentLoaded", start, { once: true });
}

export async function answerQuestions(page: Page, reply: (text: string) => boolean): Promise<void> {
  await page.exposeBinding("__tovrenicQuestion", (_source, text: string) => reply(text));
  await page.addInitScript(watchQuestions);
  await page.evaluate(watchQuestions);
}
