import { useEffect, useRef } from "react";
import { answerQuestion, declineQuestions, useCurrentQuestion } from "./ask";
import "./question.css";

// Shows the window's open question as a modal dialog; render it once per window. The safe answer
// has the keyboard when the question destroys something, the confirming one otherwise; Escape and a
// click beside the dialog decline.
export function QuestionHost() {
  const question = useCurrentQuestion();
  const confirmButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);

  useEffect(() => () => declineQuestions(), []);

  useEffect(() => {
    if (!question) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (question.danger ? cancelButton : confirmButton).current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      answerQuestion(question.id, false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      if (before?.isConnected) before.focus();
    };
  }, [question]);

  if (!question) return null;
  const titleId = `question-${question.id}-title`;
  const textId = `question-${question.id}-text`;
  return (
    <div className="question-backdrop" onMouseDown={(event) => event.target === event.currentTarget && answerQuestion(question.id, false)}>
      <section
        className="question-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={question.title ? titleId : textId}
        aria-describedby={question.title ? textId : undefined}
      >
        {question.title && <h2 id={titleId}>{question.title}</h2>}
        <p id={textId} className="question-text">
          {question.text}
        </p>
        <div className="question-buttons">
          <button type="button" ref={cancelButton} onClick={() => answerQuestion(question.id, false)}>
            {question.cancel ?? "Cancel"}
          </button>
          <button
            type="button"
            ref={confirmButton}
            className={question.danger ? "danger" : "primary"}
            onClick={() => answerQuestion(question.id, true)}
          >
            {question.confirm}
          </button>
        </div>
      </section>
    </div>
  );
}
