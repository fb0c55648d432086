// What an export of a guide is called and which images it carries, with their names in packages.
import { sopStepNumbers } from "./derived";
import type { ImageRef, Rect, SopDocument } from "./document";
import { inlinePlainText } from "./markup";

// The title as a file-name slug plus "-v<published version>" or "-draft": "uber-cafe-setup-draft".
export function exportBaseName(title: string, publishedVersion: number | null | undefined, fallback = "guide"): string {
  const slug =
    inlinePlainText(title)
      .normalize("NFKD")
      .replace(/[\u0300-\u036f]/g, "")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 60)
      .replace(/-+$/, "") || fallback;
  return publishedVersion !== null && publishedVersion !== undefined ? `${slug}-v${publishedVersion}` : `${slug}-draft`;
}

export interface PlannedImage {
  key: string;
  role: "step" | "figure" | "logo";
  imageId: string;
  name: string;
  alt: string;
  image?: ImageRef;
  // The part of the image to show, when the image has no rendered copy.
  view?: Rect;
  // The highlight to draw around the step's target, when there is one to draw.
  highlight?: { style: "ring" | "spotlight" | "arrow"; color: string };
  target?: Rect;
}

function twoDigits(count: number): string {
  return String(count).padStart(2, "0");
}

function imageView(image: ImageRef): Rect {
  return image.viewMode === "custom" && image.view ? image.view : { x: 0, y: 0, width: image.width, height: image.height };
}

function smallerThanImage(view: Rect, image: ImageRef): boolean {
  return view.x > 0 || view.y > 0 || view.width < image.width || view.height < image.height;
}

// The images an export carries, in document order; the logo only when asked for.
export function exportImagePlan(document: SopDocument, withLogo = false): PlannedImage[] {
  const numbers = sopStepNumbers(document);
  const plan: PlannedImage[] = [];
  let steps = 0;
  let figures = 0;
  for (const block of document.blocks) {
    if (block.kind === "step") {
      steps++;
      const image = block.image;
      if (!image || block.imageHidden) continue;
      const number = numbers.get(block.id) ?? steps;
      const plain = inlinePlainText(block.text).trim();
      const entry: PlannedImage = {
        key: block.id,
        role: "step",
        imageId: image.renderedAssetId ?? image.assetId,
        name: `step-${twoDigits(steps)}`,
        alt: image.alt || (plain ? `Step ${number}: ${plain}` : `Step ${number}`),
        image,
      };
      if (!image.renderedAssetId) {
        entry.view = imageView(image);
        const highlight = image.highlight ?? document.settings.highlight;
        if (highlight.style !== "none" && block.target?.rect) {
          entry.highlight = { style: highlight.style, color: highlight.color };
          entry.target = block.target.rect;
        }
      }
      plan.push(entry);
    } else if (block.kind === "image") {
      figures++;
      const image = block.image;
      const view = imageView(image);
      const entry: PlannedImage = {
        key: block.id,
        role: "figure",
        imageId: image.renderedAssetId ?? image.assetId,
        name: `figure-${twoDigits(figures)}`,
        alt: image.alt || inlinePlainText(block.caption ?? "").trim() || `Figure ${figures}`,
        image,
      };
      if (!image.renderedAssetId && smallerThanImage(view, image)) entry.view = view;
      plan.push(entry);
    }
  }
  const logo = document.branding?.logoAssetId;
  if (withLogo && logo) plan.push({ key: "logo", role: "logo", imageId: logo, name: "logo", alt: "Logo" });
  return plan;
}

export function imageExtension(mimeType: string): string {
  switch (mimeType) {
    case "image/jpeg":
      return "jpg";
    case "image/webp":
      return "webp";
    case "image/gif":
      return "gif";
    default:
      return "png";
  }
}

// The address of an image of a guide shared by link.
export function publicImageAddress(origin: string, shareToken: string, imageId: string): string {
  return `${origin.replace(/\/+$/, "")}/p/${encodeURIComponent(shareToken)}/image/${encodeURIComponent(imageId)}`;
}
