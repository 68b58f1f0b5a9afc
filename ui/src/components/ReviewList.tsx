import type { ScanFlow, ScanState } from "../flows/scan";
import { fileTextKey, groupByPlace } from "../logic/fileTexts";
import { groupFindings, identityKey, shortLabel } from "../logic/findings";
import type { Detection } from "../types";

export type ReviewActions = Pick<
  ScanFlow,
  "setMark" | "setMarks" | "setFileTextMarks" | "hoverFinding" | "leaveFinding" | "showFinding"
>;

interface Props {
  scan: Pick<ScanState, "detections" | "fileTexts" | "marks" | "hoveredKey" | "flashKey">;
  actions: ReviewActions;
  /** The findings answer keywords or switches the user has changed since. */
  outOfDate?: boolean;
}

/** A group's toggle: dimmed unless every finding of the group is marked. */
function GroupPill({ label, count, all, toggle }: { label: string; count: number; all: boolean; toggle: () => void }) {
  return (
    <button
      type="button"
      class={all ? "pill" : "pill off"}
      title={all ? `Toggle all ${label} matches off` : `Toggle all ${label} matches on`}
      onClick={toggle}
    >
      {`${label} (${count})`}
    </button>
  );
}

const badgeClass = (d: Detection) => `badge badge-${d.category.kind}`;

export function ReviewList({ scan: s, actions, outOfDate = false }: Props) {
  const groups = groupFindings(s.detections);
  const places = groupByPlace(s.fileTexts ?? []);
  const isMarked = (d: Detection) => s.marks[identityKey(d)] === true;
  const allMarked = (findings: Detection[]) => findings.every(isMarked);
  const markEverything = (on: boolean) => {
    actions.setMarks(s.detections, on);
    actions.setFileTextMarks(s.fileTexts ?? [], on);
  };
  return (
    <div class={outOfDate ? "review out-of-date" : "review"}>
      <div class="toolbar">
        <span class="toolbar-label">Toggle:</span>
        <button type="button" onClick={() => markEverything(true)}>
          All
        </button>
        <button type="button" onClick={() => markEverything(false)}>
          None
        </button>
        <span class="divider" />
        {groups.map((g) => {
          const all = allMarked(g.findings);
          return (
            <GroupPill key={g.key} label={g.label} count={g.findings.length} all={all} toggle={() => actions.setMarks(g.findings, !all)} />
          );
        })}
        {places.map((g) => {
          const all = g.findings.every((f) => s.marks[fileTextKey(f)] === true);
          return (
            <GroupPill
              key={g.place}
              label={g.label}
              count={g.findings.length}
              all={all}
              toggle={() => actions.setFileTextMarks(g.findings, !all)}
            />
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
        {places.map((g) => (
          <div class="group file-place" key={g.place} data-place={g.place}>
            <div class="group-header">
              <span class="badge badge-place">{g.label}</span>
              <span class="group-count">{g.findings.length}</span>
            </div>
            {g.findings.map((f) => {
              const key = fileTextKey(f);
              const label = shortLabel(f.category);
              const marked = s.marks[key] === true;
              return (
                <label key={key} class={marked ? "row" : "row unmarked"} data-key={key}>
                  <input
                    type="checkbox"
                    checked={s.marks[key] !== false}
                    onChange={(e) => actions.setMark(key, e.currentTarget.checked)}
                  />
                  <span class={`badge badge-${f.category.kind} small`} aria-label={`Category: ${label}`}>
                    {label}
                  </span>
                  <span class="matched">{f.matched_text}</span>
                </label>
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}
