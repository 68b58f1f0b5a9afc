import type { ScanFlow, ScanState } from "../flows/scan";
import { groupFindings, identityKey, shortLabel } from "../logic/findings";
import type { Detection } from "../types";

export type ReviewActions = Pick<ScanFlow, "setMark" | "setMarks" | "hoverFinding" | "leaveFinding" | "showFinding">;

interface Props {
  scan: Pick<ScanState, "detections" | "marks" | "hoveredKey" | "flashKey">;
  actions: ReviewActions;
  /** The findings answer keywords or switches the user has changed since. */
  outOfDate?: boolean;
}

const badgeClass = (d: Detection) => `badge badge-${d.category.kind}`;

export function ReviewList({ scan: s, actions, outOfDate = false }: Props) {
  const groups = groupFindings(s.detections);
  const isMarked = (d: Detection) => s.marks[identityKey(d)] === true;
  const allMarked = (findings: Detection[]) => findings.every(isMarked);
  return (
    <div class={outOfDate ? "review out-of-date" : "review"}>
      <div class="toolbar">
        <span class="toolbar-label">Toggle:</span>
        <button type="button" onClick={() => actions.setMarks(s.detections, true)}>
          All
        </button>
        <button type="button" onClick={() => actions.setMarks(s.detections, false)}>
          None
        </button>
        <span class="divider" />
        {groups.map((g) => {
          const all = allMarked(g.findings);
          return (
            <button
              type="button"
              key={g.key}
              class={all ? "pill" : "pill off"}
              title={all ? `Toggle all ${g.label} matches off` : `Toggle all ${g.label} matches on`}
              onClick={() => actions.setMarks(g.findings, !all)}
            >
              {`${g.label} (${g.findings.length})`}
            </button>
          );
        })}
      </div>
      <div class="review-list">
        {groups.map((g) => (
          <div class="group" key={g.key}>
            <div class="group-header">
              <span class={badgeClass(g.findings[0])}>{g.label}</span>
              <span class="group-count">{g.findings.length}</span>
            </div>
            {g.findings.map((d) => {
              const key = identityKey(d);
              const label = shortLabel(d.category);
              const rowClass = [
                "row",
                key === s.hoveredKey ? "hovered" : "",
                key === s.flashKey ? "flash" : "",
                isMarked(d) ? "" : "unmarked",
              ]
                .filter(Boolean)
                .join(" ");
              return (
                <label
                  key={key}
                  class={rowClass}
                  data-key={key}
                  onMouseEnter={() => actions.hoverFinding(d)}
                  onMouseLeave={() => actions.leaveFinding(d)}
                  onClick={(e) => {
                    // Only the check box ticks; the rest of the row goes to the finding's page.
                    if (e.target instanceof HTMLInputElement) return;
                    e.preventDefault();
                    actions.showFinding(d);
                  }}
                >
                  <input
                    type="checkbox"
                    checked={s.marks[key] !== false}
                    onChange={(e) => actions.setMark(key, e.currentTarget.checked)}
                  />
                  <span class={`${badgeClass(d)} small`} aria-label={`Category: ${label}`}>
                    {label}
                  </span>
                  <span class="matched">{d.matched_text}</span>
                  <span class="page-pill">p.{d.page_index + 1}</span>
                </label>
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}
