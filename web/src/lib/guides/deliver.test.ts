import { afterEach, describe, expect, it } from "vitest";
import { printHtml } from "./deliver";

afterEach(() => {
  for (const frame of document.querySelectorAll("iframe")) frame.remove();
});

describe("printing a guide", () => {
  it("loads the page into a frame that runs none of its scripts", async () => {
    const printing = printHtml("<p>Pay an invoice</p><script>parent.document.title = 'reached'</script>", "Pay an invoice");
    printing.catch(() => undefined);
    const frame = document.querySelector("iframe");
    expect(frame).not.toBeNull();
    expect(frame!.getAttribute("sandbox")!.split(/\s+/).sort()).toEqual(["allow-modals", "allow-same-origin"]);
    expect(frame!.title).toBe("Pay an invoice");
  });
});
