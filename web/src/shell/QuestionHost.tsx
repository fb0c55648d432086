import { useEffect, useRef } from "react";
import { useDialog } from "../views/common/useDialog";
import { answerQuestion, declineQuestions, useCurrentQuestion, type AskedQuestion } from "./ask";
import "./question.css";

// Shows the window's open question as a modal dialog; render it once per window. The safe answer
// has the keyboard when the question destroys something, the confirming one otherwise; Escape and a
// click beside the dialog decline.
export function QuestionHost() {
  const question = useCurrentQuestion();
  useEffect(() => () => declineQuestions(), []);
  return question ? <QuestionDialog key={question.id} question={question} /> : null;
}

function QuestionDialog({ question }: { question: AskedQuestion }) {
  const dialog = useRef<HTMLElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  useDialog(dialog, { modal: true, initialFocus: question.danger ? cancelButton : confirmButton });

  // Ahead of every other key handler of the window, so nothing beneath the question acts on it.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      answerQuestion(question.id, false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [question]);

  const titleId = `question-${question.id}-title`;
  const textId = `question-${question.id}-text`;
  return (
    <div className="question-backdrop" onMouseDown={(event) => event.target === event.currentTarget && answerQuestion(question.id, false)}>
      <section
        ref={dialog}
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
