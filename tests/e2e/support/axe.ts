// axe-core's check of a page: its serious and critical findings (contrast, names, roles), one line each.
import AxeBuilder from "@axe-core/playwright";
import type { Page } from "playwright-core";

// The findings on the whole page, or inside the element `scope` selects.
export async function seriousFindings(on: Page, scope?: string): Promise<string[]> {
  let builder = new AxeBuilder({ page: on });
  if (scope) builder = builder.include(scope);
  const { violations } = await builder.analyze();
  return violations
    .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
    .flatMap((violation) =>
      violation.nodes.map((node) => `${violation.id}: ${node.target.join(" ")}: ${node.failureSummary?.replace(/\s+/g, " ")}`),
    );
}
