// A cloud guide as the stand-in stores it: its document with one step, and its row in "sops".

export function guideDocument(title: string, step: string) {
  return {
    version: 1,
    title,
    summary: "",
    category: "Billing",
    tags: [],
    settings: { highlight: { color: "#ff2d55", style: "ring" }, numbering: "continuous", defaultViewMode: "auto" },
    blocks: [{ id: "step-aaaaaaaaaaaa", kind: "step", text: step }],
    resources: [],
    questions: [],
    passPercent: 80,
  };
}

// A private draft at its first revision, made just now by another client.
export function draftGuideRow(title: string, step: string) {
  const now = Date.now();
  return {
    title,
    summary: "",
    category: "Billing",
    status: "draft",
    document: guideDocument(title, step),
    revision: 1,
    publishedVersion: null,
    publishedRevision: null,
    unpublishedChanges: false,
    access: "private",
    shareToken: "tok1",
    hasPassword: false,
    allowEmbed: false,
    allowDownload: false,
    viewCount: 0,
    stepCount: 1,
    createdAt: now,
    updatedAt: now,
  };
}
