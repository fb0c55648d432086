// The style sheet and the reader script of exported guide pages (assets/sop.css and
// assets/sop.js in the HTML site; inline in the single file and the print page).

export const SOP_CSS = `/* Tovrenic guide export. Colours: change --sop-accent in index.html. */
:root {
  --sop-accent: #2563eb;
  --sop-highlight: #ff2d55;
  --sop-bg: #f6f8fc;
  --sop-card: #ffffff;
  --sop-text: #0f172a;
  --sop-muted: #64748b;
  --sop-line: #e2e8f0;
  --sop-radius: 16px;
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body.sop {
  margin: 0;
  background: var(--sop-bg);
  color: var(--sop-text);
  font: 16px/1.6 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
}
.sop a { color: var(--sop-accent); }
.sop code { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 0.92em; background: var(--sop-line); padding: 0.1em 0.35em; border-radius: 6px; }
.sop-layout { display: grid; grid-template-columns: 240px minmax(0, 760px); gap: 40px; max-width: 1120px; margin: 0 auto; padding: 40px 24px 64px; justify-content: center; }
.sop-layout.sop-no-toc { grid-template-columns: minmax(0, 760px); }
.sop-toc { position: sticky; top: 24px; align-self: start; font-size: 14px; }
.sop-toc-title { margin: 0 0 8px; font-weight: 600; color: var(--sop-muted); text-transform: uppercase; letter-spacing: 0.06em; font-size: 12px; }
.sop-toc ol { list-style: none; margin: 0; padding: 0; }
.sop-toc li { margin: 4px 0; }
.sop-toc a { color: var(--sop-text); text-decoration: none; }
.sop-toc a:hover { color: var(--sop-accent); }
.sop-toc-2 { padding-left: 14px; }
.sop-main { min-width: 0; }
.sop-header { margin-bottom: 28px; }
.sop-logo { max-height: 48px; margin-bottom: 16px; display: block; }
.sop-category { margin: 0 0 6px; color: var(--sop-accent); font-weight: 600; font-size: 14px; }
.sop-title { margin: 0 0 10px; font-size: 34px; line-height: 1.2; }
.sop-summary { margin: 0 0 10px; font-size: 18px; color: var(--sop-muted); }
.sop-meta { margin: 0; color: var(--sop-muted); font-size: 14px; }
.sop-modes { display: inline-flex; margin-top: 18px; border: 1px solid var(--sop-line); border-radius: 999px; overflow: hidden; background: var(--sop-card); }
.sop-modes button { border: 0; background: transparent; padding: 8px 16px; font: inherit; font-size: 14px; cursor: pointer; color: var(--sop-text); }
.sop-modes button[aria-pressed="true"] { background: var(--sop-accent); color: #fff; }
.sop-h1 { font-size: 24px; margin: 36px 0 14px; }
.sop-h2 { font-size: 19px; margin: 28px 0 12px; }
.sop-step { display: flex; gap: 16px; background: var(--sop-card); border: 1px solid var(--sop-line); border-radius: var(--sop-radius); padding: 20px; margin: 16px 0; }
.sop-num { flex: 0 0 32px; width: 32px; height: 32px; border-radius: 50%; background: var(--sop-accent); color: #fff; display: flex; align-items: center; justify-content: center; font-weight: 700; font-size: 15px; }
.sop-step-body { flex: 1; min-width: 0; }
.sop-step-text { margin: 4px 0 8px; font-weight: 600; }
.sop-note, .sop-description, .sop-text { margin: 8px 0; }
.sop-note, .sop-description { color: var(--sop-muted); }
.sop-sr { position: absolute; width: 1px; height: 1px; padding: 0; margin: -1px; overflow: hidden; clip: rect(0, 0, 0, 0); white-space: nowrap; border: 0; }
.sop-figure { margin: 12px 0; }
.sop-figure img { display: block; max-width: 100%; height: auto; border: 1px solid var(--sop-line); border-radius: 10px; }
.sop-figure figcaption { margin-top: 6px; color: var(--sop-muted); font-size: 14px; }
.sop-missing { margin: 12px 0; padding: 24px; border: 1px dashed var(--sop-line); border-radius: 10px; color: var(--sop-muted); text-align: center; font-size: 14px; }
.sop-callout { border-radius: 12px; padding: 14px 18px; margin: 16px 0; border-left: 4px solid; }
.sop-callout-title { margin: 0 0 4px; font-weight: 700; }
.sop-callout-text { margin: 4px 0; }
.sop-callout-tip { background: #f0fdf4; border-color: #22c55e; }
.sop-callout-note { background: #eff6ff; border-color: #3b82f6; }
.sop-callout-warning { background: #fffbeb; border-color: #f59e0b; }
.sop-callout-danger { background: #fef2f2; border-color: #ef4444; }
.sop-callout-success { background: #ecfdf5; border-color: #10b981; }
.sop-video { margin: 16px 0; }
.sop-pager { display: none; align-items: center; justify-content: space-between; gap: 12px; margin-top: 24px; }
.sop-pager button { border: 1px solid var(--sop-line); background: var(--sop-card); padding: 8px 16px; border-radius: 999px; font: inherit; cursor: pointer; }
.sop-pager button:disabled { opacity: 0.4; cursor: default; }
.sop-pager-count { color: var(--sop-muted); font-size: 14px; }
.sop-step-mode .sop-pager { display: flex; }
.sop-step-mode .sop-screen { display: none; }
.sop-step-mode .sop-screen.sop-current { display: block; }
.sop-step-mode .sop-extra { display: none; }
.sop-extra { margin-top: 40px; }
.sop-section-title { font-size: 20px; margin: 28px 0 12px; }
.sop-resources { padding-left: 20px; }
.sop-question { background: var(--sop-card); border: 1px solid var(--sop-line); border-radius: 12px; padding: 14px 18px; margin: 12px 0; }
.sop-question p { margin: 0 0 6px; }
.sop-answers { margin-top: 16px; }
.sop-footer { margin-top: 48px; color: var(--sop-muted); font-size: 13px; }
.sop-cover { display: none; }
@media (max-width: 860px) {
  .sop-layout, .sop-layout.sop-no-toc { grid-template-columns: minmax(0, 1fr); gap: 24px; padding: 24px 16px 48px; }
  .sop-toc { position: static; }
}
@media print {
  @page { margin: 16mm 14mm 18mm; }
  body.sop { background: #fff; font-size: 11pt; }
  .sop-layout, .sop-layout.sop-no-toc { display: block; max-width: none; padding: 0; }
  .sop-modes, .sop-pager, .sop-toc { display: none; }
  .sop-step, .sop-callout, .sop-figure, .sop-question { break-inside: avoid; page-break-inside: avoid; }
  .sop-h1, .sop-h2 { break-after: avoid; page-break-after: avoid; }
  .sop-figure img { max-height: 150mm; width: auto; }
  .sop-num, .sop-callout { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  .sop-step-mode .sop-screen { display: block; }
}
`;

export const SOP_PRINT_CSS = `
@page { @bottom-right { content: "Page " counter(page) " of " counter(pages); font: 8pt system-ui, sans-serif; color: #64748b; } margin-bottom: 20mm; }
@page :first { @bottom-right { content: none; } }
.sop-print .sop-header, .sop-print .sop-modes, .sop-print .sop-pager { display: none; }
.sop-print .sop-cover { display: flex; flex-direction: column; justify-content: center; min-height: 230mm; break-after: page; page-break-after: always; }
.sop-print .sop-cover .sop-logo { max-height: 56px; }
.sop-print .sop-cover .sop-title { font-size: 30pt; }
.sop-print .sop-cover .sop-summary { font-size: 13pt; }
.sop-print .sop-cover .sop-meta { font-size: 10pt; }
.sop-print .sop-cover-source { font-size: 9pt; color: #64748b; }
.sop-print .sop-toc { display: block; position: static; font-size: 11pt; break-after: page; page-break-after: always; }
.sop-print .sop-toc-title { font-size: 14pt; }
.sop-print.sop-compact .sop-step { height: 118mm; overflow: hidden; }
.sop-print.sop-compact .sop-figure img { max-height: 80mm; }
@media screen {
  body.sop-print { background: #cbd5e1; }
  .sop-print .sop-layout { display: block; width: 210mm; max-width: 210mm; margin: 24px auto; padding: 16mm 14mm; background: #fff; box-shadow: 0 4px 24px rgba(15, 23, 42, 0.15); }
  .sop-print .sop-toc { display: block; position: static; }
}
`;

export const SOP_SCRIPT = `(function () {
  var body = document.body;
  var screens = Array.prototype.slice.call(document.querySelectorAll(".sop-screen"));
  var buttons = Array.prototype.slice.call(document.querySelectorAll(".sop-modes button"));
  var prev = document.querySelector(".sop-prev");
  var next = document.querySelector(".sop-next");
  var count = document.querySelector(".sop-pager-count");
  var current = 0;
  function stepMode() { return body.classList.contains("sop-step-mode"); }
  function show(index, scroll) {
    current = Math.max(0, Math.min(screens.length - 1, index));
    screens.forEach(function (screen, at) { screen.classList.toggle("sop-current", at === current); });
    if (prev) prev.disabled = current === 0;
    if (next) next.disabled = current === screens.length - 1;
    if (count) count.textContent = (current + 1) + " / " + screens.length;
    if (scroll) window.scrollTo(0, 0);
  }
  function setMode(mode) {
    body.classList.toggle("sop-step-mode", mode === "step");
    buttons.forEach(function (button) { button.setAttribute("aria-pressed", String(button.getAttribute("data-mode") === mode)); });
    show(current, true);
  }
  buttons.forEach(function (button) { button.addEventListener("click", function () { setMode(button.getAttribute("data-mode")); }); });
  if (prev) prev.addEventListener("click", function () { show(current - 1, true); });
  if (next) next.addEventListener("click", function () { show(current + 1, true); });
  document.addEventListener("keydown", function (event) {
    if (!stepMode() || event.altKey || event.metaKey || event.ctrlKey) return;
    if (event.key === "ArrowLeft") show(current - 1, true);
    if (event.key === "ArrowRight") show(current + 1, true);
  });
  Array.prototype.forEach.call(document.querySelectorAll(".sop-toc a"), function (link) {
    link.addEventListener("click", function (event) {
      if (!stepMode()) return;
      var target = document.getElementById(link.getAttribute("href").slice(1));
      var index = screens.findIndex(function (screen) { return screen.contains(target); });
      if (index < 0) return;
      event.preventDefault();
      show(index, true);
    });
  });
  show(0, false);
})();
`;
