import { afterEach, describe, expect, it, vi } from "vitest";
import {
  forgetSiteFeaturesForTests,
  isSopConflictMessage,
  nextSopVersionLabel,
  normalizeCloudSop,
  siteFeatures,
  sopAccessToast,
  sopEmbedCode,
  sopPublishStatus,
  sopShareUrl,
} from "./cloudPublish";

const record = (fields: Record<string, unknown> = {}) => normalizeCloudSop({ _id: "sop1", revision: 8, ...fields })!;

describe("the cloud guide record", () => {
  it.each([
    ["not an object", "text", null],
    ["an array", [1], null],
    ["empty", {}, { _id: "", revision: 0, access: "private", hasPassword: false, allowEmbed: false, allowDownload: false }],
    [
      "with wrong types",
      { _id: 5, revision: "3", publishedVersion: Number.NaN, access: "public", shareToken: 7, hasPassword: "true", allowEmbed: 1 },
      { _id: "", revision: 0, access: "private", hasPassword: false, allowEmbed: false, allowDownload: false },
    ],
    [
      "complete",
      { _id: "s", revision: 4, publishedVersion: 2, publishedRevision: 3, access: "password", shareToken: "t", hasPassword: true, allowEmbed: true, allowDownload: true },
      { _id: "s", revision: 4, publishedVersion: 2, publishedRevision: 3, access: "password", shareToken: "t", hasPassword: true, allowEmbed: true, allowDownload: true },
    ],
  ])("normalises a reply %s", (_name, reply, expected) => {
    expect(normalizeCloudSop(reply)).toEqual(expected);
  });
});

describe("the publish status and next version", () => {
  it.each([
    [{}, false, "Not published yet", false, "v1"],
    [{ publishedVersion: 3, publishedRevision: 8 }, false, "Published v3", false, "v4"],
    [{ publishedVersion: 3, publishedRevision: 8 }, true, "Published v3 · changes not published", true, "v4"],
    [{ publishedVersion: 3, publishedRevision: 7 }, false, "Published v3 · changes not published", true, "v4"],
  ])("%o with local changes %s reads %s", (fields, local, text, pending, next) => {
    const cloud = record(fields);
    expect(sopPublishStatus(cloud, local)).toEqual({ text, pending });
    expect(nextSopVersionLabel(cloud)).toBe(next);
  });
});

describe("the share link and embed code", () => {
  it.each([
    ["https://site.test", "abc", "encoded", "https://site.test/p/abc"],
    ["https://site.test///", "abc", "encoded", "https://site.test/p/abc"],
    ["https://site.test/", "a b/c", "encoded", "https://site.test/p/a%20b%2Fc"],
    ["https://site.test", undefined, "encoded", ""],
    ["https://site.test", "", "encoded", ""],
    ["https://tovrenic.example//", "tok en", "raw", "https://tovrenic.example/p/tok en"],
    ["https://tovrenic.example", null, "raw", ""],
  ] as const)("%s with token %s %s gives %s", (site, token, form, url) => {
    expect(sopShareUrl(site, token, form)).toBe(url);
  });

  it.each([
    ["attribute", "https://site.test/p/abc", 'Pay "now" & <later>', "Pay &quot;now&quot; &amp; &lt;later>"],
    ["quote", "https://tovrenic.example/p/tok en", 'The "best" <guide> & more', "The &quot;best&quot; <guide> & more"],
  ] as const)("writes the title's characters as entities for %s", (escape, url, title, shown) => {
    expect(sopEmbedCode(url, title, escape)).toBe(
      `<iframe src="${url}/embed" width="100%" height="720" style="border:0;border-radius:12px" allowfullscreen title="${shown}"></iframe>`,
    );
    expect(sopEmbedCode("", title, escape)).toBe("");
  });
});

describe("messages", () => {
  it.each([
    ["SOP_CONFLICT: the guide changed", true],
    ["sop_conflict", true],
    ["It was Changed In Another Tab", true],
    ["Guide not found", false],
  ])("%s is a conflict: %s", (text, conflict) => {
    expect(isSopConflictMessage(text)).toBe(conflict);
  });

  it.each([
    ["private", {}, "Only you can open this guide now"],
    ["private", { publishedVersion: 2 }, "Only you can open this guide now"],
    ["link", { publishedVersion: 2 }, "Link is on"],
    ["link", {}, "Published v1 · link is on"],
    ["password", {}, "Published v1 · link is on"],
  ] as const)("access %s of %o toasts %s", (access, fields, text) => {
    expect(sopAccessToast(access, record(fields))).toBe(text);
  });
});

describe("the site's feature list", () => {
  afterEach(() => forgetSiteFeaturesForTests());

  it("is asked once per site without credentials or cache, and again after a failure", async () => {
    const fetcher = vi
      .fn()
      .mockRejectedValueOnce(new Error("offline"))
      .mockResolvedValue(new Response(JSON.stringify({ docs: true }), { status: 200 }));
    expect(await siteFeatures("https://site.test/", fetcher)).toBeNull();
    expect(await siteFeatures("https://site.test", fetcher)).toEqual({ docs: true });
    expect(await siteFeatures("https://site.test//", fetcher)).toEqual({ docs: true });
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(fetcher).toHaveBeenLastCalledWith("https://site.test/api/features", { credentials: "omit", cache: "no-store" });
  });

  it("counts an answer that is not an object as no list", async () => {
    const fetcher = vi.fn().mockResolvedValue(new Response("[true]", { status: 200 }));
    expect(await siteFeatures("https://other.test", fetcher)).toBeNull();
  });
});
