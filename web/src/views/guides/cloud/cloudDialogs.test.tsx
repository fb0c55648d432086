import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ComponentProps } from "react";
import { normalizeCloudSop } from "../../../lib/guides/cloudPublish";
import { normalizeSopDocument, type SopDocument } from "../../../lib/guides/document";
import { clearToasts } from "../../../shell/toast";
import { Toaster } from "../../../shell/Toaster";
import { SopPublishDialog, type SopPublishBackend } from "./SopPublishDialog";
import { SopShareDialog, type SopShareBackend } from "./SopShareDialog";
import { answerQuestions } from "../../../testing/questions";

afterEach(() => {
  cleanup();
  clearToasts();
  vi.restoreAllMocks();
});

const guide = (blocks: unknown[] = [{ id: "step-aaaaaaaaaaaa", kind: "step", text: "Open the invoice" }]) =>
  normalizeSopDocument({ version: 1, title: "Pay an invoice", blocks }) as SopDocument;
const record = (fields: Record<string, unknown> = {}) => normalizeCloudSop({ _id: "sop1", revision: 4, shareToken: "tok en", ...fields })!;

type PublishOptions = Partial<Pick<ComponentProps<typeof SopPublishDialog>, "noteAsTyped" | "conflictText">>;
type ShareOptions = Partial<
  Pick<ComponentProps<typeof SopShareDialog>, "tokenForm" | "embedTitleEscape" | "resendCurrentAccess" | "clearPasswordAfterAttempt" | "copyFailureText" | "title">
>;

function publishDialog(
  options: { fields?: Record<string, unknown>; local?: boolean; remote?: boolean; document?: SopDocument; publish?: SopPublishBackend["publish"]; props?: PublishOptions } = {},
) {
  const backend = { publish: vi.fn(options.publish ?? (async () => 1)), reload: vi.fn(async () => undefined) };
  const onClose = vi.fn();
  render(
    <>
      <SopPublishDialog
        record={record(options.fields)}
        document={options.document ?? guide()}
        localChanges={options.local ?? false}
        remoteChanges={options.remote ?? false}
        backend={backend}
        onClose={onClose}
        {...options.props}
      />
      <Toaster />
    </>,
  );
  return { backend, onClose };
}

describe("the publish dialog", () => {
  it("is titled for the next version and publishes with the trimmed note", async () => {
    const { backend, onClose } = publishDialog({ fields: { publishedVersion: 3, publishedRevision: 3 }, publish: async () => 4 });
    expect(screen.getByRole("dialog", { name: "Publish v4" })).toBeTruthy();
    expect(screen.getByText("Publishing saves a version you can go back to. The guide stays private until you share it.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("What changed? (optional)"), { target: { value: "  New steps  " } });
    fireEvent.click(screen.getByRole("button", { name: "Publish" }));
    await screen.findByText("Published v4");
    expect(backend.publish).toHaveBeenCalledWith("New steps");
    expect(backend.reload).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it("offers to update first with local changes, and stays open when nothing was published", async () => {
    const { backend, onClose } = publishDialog({ fields: { access: "link" }, local: true, remote: true, publish: async () => null });
    expect(screen.getByText("People with the link see this version from now on.")).toBeTruthy();
    expect(screen.getByText(/Your latest edits on this computer aren't on Tovrenic yet/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Update and publish" }));
    await waitFor(() => expect(backend.publish).toHaveBeenCalled());
    expect(onClose).not.toHaveBeenCalled();
  });

  it("refuses with changes made on the site only, and with a validation error", () => {
    publishDialog({ remote: true });
    expect(screen.getByText(/This guide was changed on Tovrenic after your last upload. Publish it from the website/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Publish" }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();
    publishDialog({ document: guide([]) });
    expect(screen.getByText("Add at least one step.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Publish" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [{ noteAsTyped: false }, "New steps"],
    [{ noteAsTyped: true }, "  New steps  "],
  ])("with %o sends the note %j", async (props, sent) => {
    const { backend } = publishDialog({ props });
    fireEvent.change(screen.getByLabelText("What changed? (optional)"), { target: { value: "  New steps  " } });
    fireEvent.click(screen.getByRole("button", { name: "Publish" }));
    await screen.findByText("Published v1");
    expect(backend.publish).toHaveBeenCalledWith(sent);
  });

  it.each([
    ["SOP_CONFLICT: stale revision", {}, "This guide was changed on Tovrenic after your last upload. Update on Tovrenic to replace those changes, or publish it from the website."],
    ["Not authorized to change this guide", {}, "Not authorized to change this guide"],
    ["SOP_CONFLICT: stale revision", { conflictText: null }, "SOP_CONFLICT: stale revision"],
    ["", { conflictText: null }, "The guide could not be published."],
  ])("shows a failure %j with %o as %s and stays open", async (message, props, shown) => {
    const { backend, onClose } = publishDialog({
      props,
      publish: async () => {
        throw new Error(message);
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Publish" }));
    await screen.findByText(shown);
    expect(backend.reload).toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });
});

function shareDialog(
  fields: Record<string, unknown> = {},
  options: { siteStatus?: "on" | "off" | "unknown"; local?: boolean; backend?: Partial<SopShareBackend>; props?: ShareOptions } = {},
) {
  const backend = {
    setAccess: vi.fn(async () => null),
    setPassword: vi.fn(async () => null),
    regenerateLink: vi.fn(async () => null),
    reload: vi.fn(async () => undefined),
    copy: vi.fn(async () => undefined),
    open: vi.fn(async () => undefined),
    ...options.backend,
  };
  const onClose = vi.fn();
  render(
    <>
      <SopShareDialog
        record={record(fields)}
        title={options.props?.title ?? 'Pay "now"'}
        site="https://site.test/"
        siteStatus={options.siteStatus ?? "on"}
        localChanges={options.local ?? false}
        backend={backend as SopShareBackend}
        onClose={onClose}
        {...options.props}
      />
      <Toaster />
    </>,
  );
  return { backend, onClose };
}

describe("the share dialog", () => {
  it("turns the link on, toasts, and sends nothing for password access without a password", async () => {
    const { backend } = shareDialog({}, { local: true });
    expect(screen.getByText("People with access see the latest published version.")).toBeTruthy();
    expect(screen.getByText("Edits on this computer since your last upload aren't shared until you publish them.")).toBeTruthy();
    const password = screen.getByRole("radio", { name: /Anyone with the link and password/ }) as HTMLInputElement;
    expect(password.disabled).toBe(true);
    expect(screen.getByText("Set a password below first.")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: /^Anyone with the link No sign-in/ }));
    await screen.findByText("Published v1 · link is on");
    expect(backend.setAccess).toHaveBeenCalledWith({ access: "link" });
    expect(backend.reload).toHaveBeenCalledTimes(1);
  });

  it("shows the link, copies it and the embed code, switches download and makes a new link", async () => {
    const questions = answerQuestions(true);
    const { backend } = shareDialog({ access: "link", allowEmbed: true, publishedVersion: 2 });
    expect(screen.getByText("People with access see the latest published version (v2).")).toBeTruthy();
    const link = screen.getByRole("textbox", { name: "Share link" }) as HTMLInputElement;
    expect(link.value).toBe("https://site.test/p/tok%20en");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByText("Link copied");
    fireEvent.click(screen.getByRole("button", { name: "Embed code" }));
    await screen.findByText("Embed code copied");
    expect(backend.copy).toHaveBeenLastCalledWith(expect.stringContaining('title="Pay &quot;now&quot;"'));
    fireEvent.click(screen.getByRole("switch", { name: /Allow download/ }));
    await waitFor(() => expect(backend.setAccess).toHaveBeenCalledWith({ access: "link", allowDownload: true }));
    // The dialog takes no other change until the download switch's change has ended.
    const regenerate = screen.getByRole("button", { name: "Make a new link" }) as HTMLButtonElement;
    await waitFor(() => expect(regenerate.disabled).toBe(false));
    fireEvent.click(regenerate);
    await screen.findByText("New link made");
    expect(questions.asked).toEqual(["Make a new link? The current link stops working for everyone."]);
  });

  it("sets a password only from 8 characters, clears the field, and removes it", async () => {
    const { backend } = shareDialog({ hasPassword: false });
    const field = screen.getByPlaceholderText("Password (8+ characters)") as HTMLInputElement;
    expect(field.maxLength).toBe(128);
    fireEvent.change(field, { target: { value: "1234567" } });
    expect((screen.getByRole("button", { name: "Set password" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "12345678" } });
    fireEvent.click(screen.getByRole("button", { name: "Set password" }));
    await screen.findByText("Password set · password access is on");
    expect(backend.setPassword).toHaveBeenCalledWith("12345678");
    await waitFor(() => expect(field.value).toBe(""));
    cleanup();
    const again = shareDialog({ hasPassword: true, access: "password" });
    expect(screen.getByPlaceholderText("New password")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await screen.findByText("Password removed");
    expect(again.backend.setPassword).toHaveBeenCalledWith(null);
  });

  it("hides the link where the site has guides off, and shows failures and clipboard refusals", async () => {
    shareDialog({ access: "link" }, { siteStatus: "off" });
    expect(screen.getByText(/SOPs aren't turned on for your Tovrenic site yet, so the link would not open/)).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Share link" })).toBeNull();
    cleanup();
    shareDialog(
      { access: "link" },
      {
        backend: {
          setAccess: vi.fn(async () => {
            throw new Error("");
          }),
          copy: vi.fn(async () => {
            throw new Error("denied");
          }),
        },
      },
    );
    fireEvent.click(screen.getByRole("radio", { name: /^Private/ }));
    await screen.findByText("That didn't work. Try again.");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByText("Could not copy to the clipboard");
  });

  it.each([
    [{}, "https://site.test/p/tok%20en", 'title="A &quot;b&quot; &amp; &lt;c>"'],
    [{ tokenForm: "raw", embedTitleEscape: "quote" }, "https://site.test/p/tok en", 'title="A &quot;b&quot; & <c>"'],
  ] as const)("with %o links to %s and embeds with %s", async (props, url, title) => {
    const { backend } = shareDialog({ access: "link", allowEmbed: true }, { props: { ...props, title: 'A "b" & <c>' } });
    expect((screen.getByRole("textbox", { name: "Share link" }) as HTMLInputElement).value).toBe(url);
    fireEvent.click(screen.getByRole("button", { name: "Embed code" }));
    await screen.findByText("Embed code copied");
    expect(backend.copy).toHaveBeenLastCalledWith(`<iframe src="${url}/embed" width="100%" height="720" style="border:0;border-radius:12px" allowfullscreen ${title}></iframe>`);
  });

  it.each([
    [{}, 0],
    [{ resendCurrentAccess: true }, 1],
  ])("with %o sends the current access %i times", async (props, times) => {
    const { backend } = shareDialog({ access: "link", publishedVersion: 1 }, { props });
    fireEvent.click(screen.getByRole("radio", { name: /^Anyone with the link No sign-in/ }));
    if (times) await screen.findByText("Link is on");
    expect(backend.setAccess).toHaveBeenCalledTimes(times);
    if (times) expect(backend.setAccess).toHaveBeenCalledWith({ access: "link" });
  });

  it.each([
    [{}, "12345678", "Could not copy to the clipboard"],
    [{ clearPasswordAfterAttempt: true, copyFailureText: "Could not copy" }, "", "Could not copy"],
  ])("with %o keeps %j in the field after a failed password and tells a clipboard refusal as %s", async (props, left, copyText) => {
    const failing = async () => {
      throw new Error("Password rejected");
    };
    shareDialog({ access: "link" }, { props, backend: { setPassword: vi.fn(failing), copy: vi.fn(failing) } });
    const field = screen.getByPlaceholderText("Password (8+ characters)") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "12345678" } });
    fireEvent.click(screen.getByRole("button", { name: "Set password" }));
    await screen.findByText("Password rejected");
    await waitFor(() => expect(field.value).toBe(left));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByText(copyText);
  });
});
