import type { OpenState } from "../flows/open";
import type { SaveFlow, SaveState } from "../flows/save";
import { pagesToScan, scanOutOfDate, type ScanFlow, type ScanState } from "../flows/scan";
import { keywordsNotFound, markedFileTexts } from "../logic/fileTexts";
import { AUTO_KINDS, SWITCH_LABELS, markedFindings, switchesSummary } from "../logic/findings";
import { notCrossCheckedLine, scanRemainingLabel } from "../logic/format";
import type { OpenedPdf } from "../types";
import { ResultArea, type ResultActions } from "./ResultArea";
import { ReviewList, type ReviewActions } from "./ReviewList";

interface Props {
  sidebarOpen: boolean;
  onToggle: () => void;
  doc: OpenedPdf;
  open: Pick<OpenState, "pageTexts" | "pageTextLoading">;
  scan: ScanState;
  save: SaveState;
  scanActions: Pick<ScanFlow, "setSwitch" | "setKeywordText" | "runDetection"> & ReviewActions;
  saveActions: Pick<SaveFlow, "save"> & ResultActions;
}

function SidebarToggle({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  return (
    <div class="sidebar-toggle-column">
      <button
        type="button"
        class="sidebar-toggle"
        aria-label={open ? "Collapse sidebar" : "Expand sidebar"}
        title={open ? "Collapse (Cmd+\\ or Esc)" : "Expand (Cmd+\\)"}
        aria-expanded={open}
        onClick={onToggle}
      >
        {open ? "›" : "‹"}
      </button>
    </div>
  );
}

export function Sidebar({ sidebarOpen, onToggle, doc, open, scan: s, save, scanActions, saveActions }: Props) {
  if (!sidebarOpen) {
    return (
      <aside class="sidebar collapsed" aria-label="Detection panel">
        <SidebarToggle open={false} onToggle={onToggle} />
      </aside>
    );
  }
  const busy = s.detectionRunning || save.saving;
  const fileTexts = s.fileTexts ?? [];
  const markedCount = markedFindings(s.detections, s.marks).length + markedFileTexts(fileTexts, s.marks).length;
  const leftByTheCaps = pagesToScan(s);
  const anyFinding = s.detections.length > 0 || fileTexts.length > 0;
  const outOfDate = anyFinding && scanOutOfDate(s);
  const notFound =
    s.scannedWith !== null && !s.detectionRunning && s.detectionError === null && !outOfDate
      ? keywordsNotFound(s.scannedWith.keywords, s.detections, fileTexts)
      : [];
  const showScannedHint =
    doc.ocr_pages_pending.length > 0 && s.ocrPages.length === 0 && Object.keys(open.pageTexts).length === 0;
  const showNothingFound =
    !anyFinding &&
    !s.detectionRunning &&
    s.detectionError === null &&
    (s.keywordText.trim() !== "" || save.saveResult !== null);
  return (
    <aside class="sidebar" aria-label="Detection panel">
      <SidebarToggle open={true} onToggle={onToggle} />
      <div class="sidebar-body">
        <h2>What to remove</h2>
        <p class="help">
          Click a word on the page to add it, or type keywords below (one per line — case-insensitive exact match). Then
          press <b>Find sensitive info</b>.
        </p>
        <details class="switches">
          <summary>
            Things the app looks for automatically <span class="switch-count">{switchesSummary(s.switches)}</span>
          </summary>
          {AUTO_KINDS.map((kind) => (
            <label key={kind} class="switch">
              <input
                type="checkbox"
                checked={s.switches[kind]}
                onChange={(e) => scanActions.setSwitch(kind, e.currentTarget.checked)}
              />
              {SWITCH_LABELS[kind]}
            </label>
          ))}
        </details>
        {showScannedHint && (
          <p class="scanned-hint">
            This document has scanned pages — we'll use OCR to read them when you find or click words.
          </p>
        )}
        {s.crosscheckRemaining.length > 0 && (
          <p class="not-cross-checked">{notCrossCheckedLine(s.crosscheckRemaining.length)}</p>
        )}
        {leftByTheCaps.length > 0 && (
          <button type="button" class="scan-remaining" disabled={busy} onClick={() => scanActions.runDetection(true)}>
            {scanRemainingLabel(leftByTheCaps.length)}
          </button>
        )}
        <textarea
          class="keywords"
          rows={4}
          placeholder={"Berkshire\nApple\n..."}
          disabled={s.detectionRunning}
          value={s.keywordText}
          onInput={(e) => scanActions.setKeywordText(e.currentTarget.value)}
        />
        <div class="actions">
          <button type="button" class="scan" disabled={busy} onClick={() => scanActions.runDetection(false)}>
            Scan for sensitive info
          </button>
          <button
            type="button"
            class="save"
            disabled={save.saving || s.detectionRunning || markedCount === 0 || outOfDate}
            onClick={saveActions.save}
          >
            {save.saving ? "Saving…" : `Save the redacted PDF (${markedCount} marked)`}
          </button>
        </div>
        {outOfDate && (
          <p class="out-of-date" role="status">
            The keywords or switches changed since the last scan, so these results are out of date. Scan again before
            saving.
          </p>
        )}
        {open.pageTextLoading && <p class="loading-text">Reading page text…</p>}
        {s.detectionError !== null && <p class="error-line">{s.detectionError}</p>}
        <ResultArea save={save} ocr={s} actions={saveActions} />
        {save.saveError !== null && <p class="error-line save-error">{save.saveError}</p>}
        {notFound.map((k) => (
          <p class="keyword-missing" key={k}>
            <b>{k}</b> — not found in this document
          </p>
        ))}
        {anyFinding ? (
          <ReviewList scan={s} actions={scanActions} outOfDate={outOfDate} />
        ) : (
          showNothingFound && <p class="nothing-found">Nothing sensitive found yet.</p>
        )}
      </div>
    </aside>
  );
}
