// Answers the page's questions (shell/ask) for a test that is not about the dialog itself, and
// keeps the text of each question asked.
import { answerQuestion, currentQuestion, declineQuestions, subscribeQuestions, type Question } from "../shell/ask";

type Answer = boolean | ((question: Question) => boolean);

export interface Answering {
  readonly asked: string[];
  // Changes the answer to the questions still to come.
  reply(answer: Answer): void;
  stop(): void;
}

const active = new Set<Answering>();

// Every test ends with nobody answering and no question open.
export function stopAnsweringQuestions(): void {
  for (const answering of [...active]) answering.stop();
  declineQuestions();
}

export function answerQuestions(answer: Answer = true): Answering {
  let current = answer;
  const asked: string[] = [];
  const answered = new Set<number>();
  const answerNext = () => {
    const question = currentQuestion();
    if (!question || answered.has(question.id)) return;
    answered.add(question.id);
    asked.push(question.text);
    const yes = typeof current === "function" ? current(question) : current;
    queueMicrotask(() => answerQuestion(question.id, yes));
  };
  const stopListening = subscribeQuestions(answerNext);
  answerNext();
  const answering: Answering = {
    asked,
    reply: (next) => {
      current = next;
    },
    stop: () => {
      active.delete(answering);
      stopListening();
    },
  };
  active.add(answering);
  return answering;
}
