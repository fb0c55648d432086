import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { useTransparentPage } from "../helpers/fragmentQuery";
import {
  closesAfterMs,
  codeName,
  headline,
  preview,
  shownCodes,
  webLink,
  type ToastCode,
  type ToastResult,
} from "./toastTexts";
import "./textToast.css";
import { Icon } from "../common/icons";

function useCloseOnce() {
  const closed = useRef(false);
  return useCallback(() => {
    if (closed.current) return;
    closed.current = true;
    desktopApi.closeTextToast().catch(() => {});
  }, []);
}

function CodeRow({ code, onOpened, onFailure }: { code: ToastCode; onOpened: () => void; onFailure: (text: string) => void }) {
  const [copied, setCopied] = useState(false);
  const link = webLink(code.payload);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), 1500);
    return () => window.clearTimeout(timer);
  }, [copied]);
  const copy = async () => {
    try {
      await desktopApi.copyText(code.payload);
      setCopied(true);
    } catch (failure) {
      onFailure(errorText(failure, "Could not copy"));
    }
  };
  const open = async () => {
    if (!link) return;
    try {
      await desktopApi.openBarcodeLink(link);
      onOpened();
    } catch (failure) {
      onFailure(errorText(failure, "Could not open the link"));
    }
  };
  return (
    <li className="text-toast-code">
      <span className="text-toast-code-name">{codeName(code)}</span>
      <code title={code.payload}>{code.payload}</code>
      <button type="button" onClick={copy}>
        {copied ? "Copied" : "Copy"}
      </button>
      {link && (
        <button type="button" title={link} onClick={open}>
          Open
        </button>
      )}
    </li>
  );
}

// The toast's window takes the height of the toast whenever it changes: the window shows nothing
// else, so no transparent band (black without a compositing manager) is left below it.
function useToastHeight(toast: RefObject<HTMLElement | null>) {
  const reported = useRef<number | null>(null);
  const report = useCallback(() => {
    const height = Math.ceil(toast.current?.getBoundingClientRect().height ?? 0);
    if (height <= 0 || height === reported.current) return;
    reported.current = height;
    desktopApi.setTextToastSize(height).catch(() => {});
  }, [toast]);
  useLayoutEffect(report);
  useEffect(() => {
    const element = toast.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => observer.disconnect();
  });
}

export function TextToastView() {
  useTransparentPage();
  const [capture, setCapture] = useState<ToastResult | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [hovered, setHovered] = useState(false);
  const close = useCloseOnce();
  const toast = useRef<HTMLElement>(null);
  useToastHeight(toast);

  useEffect(() => {
    desktopApi
      .textCaptureResult()
      .then((reply) => setCapture((reply as ToastResult | null) ?? null))
      .catch((failure) => setLoadError(errorText(failure, "Could not read the text capture")));
  }, []);

  useEffect(() => {
    if (!capture || hovered) return;
    const timer = window.setTimeout(close, closesAfterMs(capture));
    return () => window.clearTimeout(timer);
  }, [capture, hovered, close]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  if (!capture) {
    // The page is transparent: the error gets the toast's own background to be read on.
    return (
      <main data-view="text-toast">
        {loadError && (
          <section ref={toast} className="text-toast" role="alert">
            <p className="text-toast-error">{loadError}</p>
          </section>
        )}
      </main>
    );
  }
  const { result, copied, error } = capture;
  const codes = (result?.barcodes ?? []).slice(0, shownCodes);
  const status = error ? "error" : copied ? "copied" : "neutral";
  return (
    <main data-view="text-toast">
      <section
        ref={toast}
        className="text-toast"
        role="status"
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
      >
        <header className="text-toast-head">
          <span className={`text-toast-icon text-toast-icon--${status}`} aria-hidden="true">
            <Icon name={error ? "alert" : copied ? "check" : "dot"} />
          </span>
          <h1>{headline(capture)}</h1>
          <button type="button" className="text-toast-close" aria-label="Close" title="Close" onClick={close}>
            <Icon name="close" />
          </button>
        </header>
        {error && <p className="text-toast-error">{error}</p>}
        {copied === "text" && result && <p className="text-toast-preview">{preview(result.text)}</p>}
        {!error && result && result.lines.length === 0 && result.barcodes.length === 0 && (
          <p className="text-toast-hint">Try a larger area or sharper text.</p>
        )}
        {codes.length > 0 && (
          <ul className="text-toast-codes">
            {codes.map((code, index) => (
              <CodeRow key={index} code={code} onOpened={close} onFailure={setActionError} />
            ))}
          </ul>
        )}
        {actionError && <p className="text-toast-error">{actionError}</p>}
      </section>
    </main>
  );
}
