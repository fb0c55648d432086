// Questions the page asks the user before it goes on: one at a time per window, shown by the
// window's question host (QuestionHost) in the program's own look. `ask` resolves to true when the
// user confirms and to false when they decline, press Escape or the host goes away.
import { useSyncExternalStore } from "react";

export interface Question {
  text: string;
  title?: string;
  // The confirming button's label, e.g. "Delete".
  confirm: string;
  cancel?: string;
  // A question whose yes destroys something: its button is red and Enter does not confirm it.
  danger?: boolean;
}

export interface AskedQuestion extends Question {
  id: number;
}

interface Waiting {
  question: AskedQuestion;
  answer(yes: boolean): void;
}

let queue: readonly Waiting[] = [];
let nextId = 1;
const listeners = new Set<() => void>();

function changed(next: readonly Waiting[]): void {
  queue = next;
  for (const listener of listeners) listener();
}

export function ask(question: Question): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    const asked = { ...question, id: nextId++ };
    changed([...queue, { question: asked, answer: resolve }]);
  });
}

// Answers the question on show; a stale id (answered already) is passed over.
export function answerQuestion(id: number, yes: boolean): void {
  const waiting = queue.find((entry) => entry.question.id === id);
  if (!waiting) return;
  changed(queue.filter((entry) => entry !== waiting));
  waiting.answer(yes);
}

// Declines every open question, e.g. when the host unmounts.
export function declineQuestions(): void {
  const open = queue;
  changed([]);
  for (const waiting of open) waiting.answer(false);
}

export function subscribeQuestions(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useCurrentQuestion(): AskedQuestion | null {
  return useSyncExternalStore(subscribeQuestions, () => queue[0]?.question ?? null);
}

export function currentQuestion(): AskedQuestion | null {
  return queue[0]?.question ?? null;
}
