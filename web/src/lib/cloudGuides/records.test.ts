import { describe, expect, test } from "vitest";
import {
  categorySuggestions,
  cloudGuideAddress,
  cloudGuideRecord,
  cloudShareUrl,
  guidesShown,
  loadErrorText,
  timeSince,
  versionLabel,
  type CloudGuideSummary,
} from "./records";

describe("addresses", () => {
  test.each([
    ["/sops/abc123", "abc123"],
    ["#/sops/AbC9", "AbC9"],
    ["/sops/abc/", "abc"],
    ["/sops/" + "a".repeat(64), "a".repeat(64)],
    ["/sops/" + "a".repeat(65), null],
    ["/sops/", null],
    ["/sops/ab-c", null],
    ["/sops/ab/c", null],
    ["/guides/abc", null],
  ])("%s opens %s", (address, id) => {
    expect(cloudGuideAddress(address)).toBe(id);
  });
});

describe("the guide list", () => {
  const guides: CloudGuideSummary[] = [
    { _id: "a", title: "Refund a customer", summary: "", category: "Billing", status: "draft" },
    { _id: "b", title: "Close the month", summary: "Ledger work", category: "", status: "archived" },
  ];

  test("a category word finds the guide, and archived guides are only on their tab", () => {
    expect(guidesShown(guides, "active", "  BILLING ").map((guide) => guide._id)).toEqual(["a"]);
    expect(guidesShown(guides, "active", "").map((guide) => guide._id)).toEqual(["a"]);
    expect(guidesShown(guides, "archived", "ledger").map((guide) => guide._id)).toEqual(["b"]);
  });

  test("times since an update", () => {
    const now = Date.UTC(2026, 4, 20, 12, 0, 0);
    expect(timeSince(now - 30_000, now)).toBe("just now");
    expect(timeSince(now - 5 * 60_000, now)).toBe("5 min ago");
    expect(timeSince(now - 90 * 60_000, now)).toBe("2 h ago");
    expect(timeSince(now - 2 * 86_400_000, now)).toBe(new Date(now - 2 * 86_400_000).toLocaleDateString(undefined, { dateStyle: "medium" }));
  });

  test("versions", () => {
    expect(versionLabel({ publishedVersion: 3, unpublishedChanges: true })).toBe("v3 · edited");
    expect(versionLabel({ publishedVersion: 3, unpublishedChanges: false })).toBe("v3");
    expect(versionLabel({ publishedVersion: null })).toBe("Draft");
  });

  test("load errors lose the database's prefix", () => {
    expect(loadErrorText(new Error("[CONVEX Q(sops:list)] [Request ID: 1] Server Error\nUncaught Error: Not signed in\n  at handler"))).toBe("Not signed in");
    expect(loadErrorText(new Error("Uncaught ConvexError: Guide not found"))).toBe("Guide not found");
    expect(loadErrorText(new Error(""))).toBe("Tovrenic didn't answer. Try again in a moment.");
  });

  test("category suggestions keep the first spelling, sorted", () => {
    expect(categorySuggestions([{ category: " billing " }, { category: "Billing" }, { category: "" }, { category: "Accounts" }])).toEqual(["Accounts", "billing"]);
  });
});

describe("the cloud record", () => {
  test("share links keep the token as it stands", () => {
    expect(cloudShareUrl("https://tovrenic.example//", "tok en")).toBe("https://tovrenic.example/p/tok en");
    expect(cloudShareUrl("https://tovrenic.example", null)).toBe("");
  });

  test("reads only what it should", () => {
    expect(cloudGuideRecord(null)).toBeNull();
    const record = cloudGuideRecord({ _id: "s", revision: "3", access: "public", hasPassword: "yes", assetUrls: { a: "https://x/a", b: 3 } });
    expect(record).toMatchObject({ revision: 0, access: "private", hasPassword: false, document: null, assetUrls: { a: "https://x/a" } });
    expect(record?.publishedVersion).toBeUndefined();
  });
});
