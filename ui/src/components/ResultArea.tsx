import { confirmationTyped, type SaveFlow, type SaveResult, type SaveState } from "../flows/save";
import type { ScanState } from "../flows/scan";
import {
  LEAK_WORDING,
  allClearSentence,
  friendlyNotChecked,
  keptValuesLine,
  keptWithLeaksSentence,
  lastPathComponent,
  leakBody,
  leakTail,
  listWording,
  notReadFromImageLine,
  ocrUsedSentence,
  pagesWorthALook,
  picturedPagesLine,
  unredactedName,
  type Styled,
} from "../logic/result";
import { pagesNotReadFromTheImage } from "../logic/findings";
import { fileTextsRemovedLine } from "../logic/fileTexts";
import type { LeakSummary } from "../types";

export type ResultActions = Pick<
  SaveFlow,
  "adjustAndResave" | "discard" | "saveAnyway" | "setTypedConfirmation" | "toggleDetails" | "discardLeftover" | "keepLeftover"
>;

/** What the OCR of the last run tells about the saved file. */
type OcrOutcome = Pick<ScanState, "ocrRecall" | "ocrPages" | "crosscheckRemaining">;

interface Props {
  save: SaveState;
  ocr: OcrOutcome;
  actions: ResultActions;
}

function Runs({ runs }: { runs: Styled[] }) {
  return (
    <>
      {runs.map((run, i) =>
        run.style === "bold" ? <b key={i}>{run.text}</b> : run.style === "italic" ? <i key={i}>{run.text}</i> : run.text,
      )}
    </>
  );
}

function KeptValues({ result }: { result: SaveResult }) {
  const line = keptValuesLine(result.keptFindings ?? []);
  return line === null ? null : <p class="kept-values">{line}</p>;
}

function AllClear({ ocr, result }: { ocr: OcrOutcome; result: SaveResult }) {
  const name = lastPathComponent(result.outputPath);
  const lookAgain = pagesWorthALook(ocr.ocrRecall);
  const notChecked = result.verify?.not_checked ?? [];
  const pictured = picturedPagesLine(result.picturedPages);
  const notRead = notReadFromImageLine(pagesNotReadFromTheImage(ocr.crosscheckRemaining, ocr.ocrPages));
  const fileTextsGone = fileTextsRemovedLine(result.fileTextsRemoved ?? []);
  return (
    <div class="all-clear">
      <p class="all-clear-line">
        <b>All clear.</b> {allClearSentence(name, result.autoRetrySucceeded)}
      </p>
      {ocr.ocrPages.length > 0 && (
        <div class="ocr-advisory">
          <p>{ocrUsedSentence(ocr.ocrPages.length)}</p>
          <details>
            <summary>What does this mean?</summary>
            <p>
              OCR (short for "optical character recognition") is the technique of reading text from an image — the same
              thing a human does when looking at a scanned page. Quorvane ran OCR on the pages where the file's own text
              was scrambled or missing, so it could still tell what to redact.
            </p>
            <p>
              OCR isn't perfect: on a clean printout it's near-flawless, on a low-quality scan a few words can come out
              wrong. The redactor still covers the visible image with a black rectangle, so anything we found is removed
              either way — but if a word was misread the app might not have known to look for it.
            </p>
          </details>
          {lookAgain.length > 0 && (
            <div class="look-again">
              <b>Pages worth a closer look:</b>
              <ul>
                {lookAgain.map((page) => (
                  <li key={page}>Page {page + 1} was hard to read clearly — worth double-checking before sharing.</li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
      {pictured !== null && <p class="pictured-pages">{pictured}</p>}
      {notRead !== null && <p class="not-read-from-image">{notRead}</p>}
      {fileTextsGone !== null && <p class="file-texts-removed">{fileTextsGone}</p>}
      <KeptValues result={result} />
      <details class="what-we-checked">
        <summary>What we checked</summary>
        <p>
          <b>Searched:</b> the visible text, the file's raw data, the document's properties (title, author, dates), and
          any sticky-note comments.
        </p>
        {notChecked.length > 0 && (
          <p>
            <b>Couldn't fully check:</b>
            {` ${listWording(notChecked.map(friendlyNotChecked))}. Most files don't use these — if yours does, the redaction may not cover those spots.`}
          </p>
        )}
      </details>
    </div>
  );
}

function KeptWithLeaks({ result, summary }: { result: SaveResult; summary: LeakSummary }) {
  return (
    <div class="kept-with-leaks" role="status">
      <p class="kept-line">
        <b>Kept as-is.</b> {keptWithLeaksSentence(lastPathComponent(result.outputPath), summary)}
      </p>
      <b>Still in the file:</b>
      <ul class="details">
        {summary.items.map((item, i) => (
          <li key={i}>
            {item.needle !== "" && <code>{item.needle}</code>}
            {item.needle !== "" ? ` — ${item.found_in}` : item.found_in}
          </li>
        ))}
      </ul>
    </div>
  );
}

interface LeakPanelProps {
  save: Pick<SaveState, "typedConfirmation" | "detailsShown" | "acting">;
  actions: ResultActions;
  result: SaveResult;
  summary: LeakSummary;
}

function LeakPanel({ save: s, actions, result, summary }: LeakPanelProps) {
  const wording = LEAK_WORDING[summary.primary.category];
  const name = lastPathComponent(result.outputPath);
  const confirmed = confirmationTyped(s.typedConfirmation);
  return (
    <div class="leak-panel" role="alert" aria-label={wording.headline}>
      <h3 class="leak-headline">{wording.headline}</h3>
      <p class="leak-body">
        <Runs runs={leakBody(summary.primary)} />
        {leakTail(summary)}
      </p>
      <p>
        Saved at <code>{name}</code>.
      </p>
      <KeptValues result={result} />
      <div class="leak-buttons">
        <button
          type="button"
          class="adjust"
          title="Go back to the page and re-decide which matches to redact"
          disabled={s.acting}
          onClick={actions.adjustAndResave}
        >
          Adjust and re-save
        </button>
        <button
          type="button"
          class="discard"
          title="Move the saved file to the Trash (recoverable)"
          disabled={s.acting}
          onClick={actions.discard}
        >
          Discard to Trash
        </button>
      </div>
      <p>
        Or keep the file as-is. Type <b>save anyway</b> below to confirm — the file will be renamed{" "}
        <code>{unredactedName(name)}</code> so it's harder to share by accident.
      </p>
      <div class="confirm-row">
        <input
          type="text"
          class="confirm"
          placeholder="save anyway"
          autoComplete="off"
          spellcheck={false}
          value={s.typedConfirmation}
          onInput={(e) => actions.setTypedConfirmation(e.currentTarget.value)}
        />
        <button type="button" class="save-anyway" disabled={s.acting || !confirmed} onClick={actions.saveAnyway}>
          Save anyway
        </button>
      </div>
      <button type="button" class="link" aria-expanded={s.detailsShown} onClick={actions.toggleDetails}>
        {s.detailsShown ? "Hide technical details" : "Show technical details"}
      </button>
      {s.detailsShown && (
        <ul class="details">
          {summary.items.map((item, i) => (
            <li key={i}>
              <code>{item.needle}</code>
              {` — ${item.found_in}`}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Leftover({ path, acting, actions }: { path: string; acting: boolean; actions: ResultActions }) {
  return (
    <div class="leftover" role="status">
      <p>
        The file with the leak is still on disk: <code>{path}</code>
      </p>
      <div class="leak-buttons">
        <button type="button" class="discard" disabled={acting} onClick={actions.discardLeftover}>
          Discard it to Trash
        </button>
        <button type="button" class="keep" disabled={acting} onClick={actions.keepLeftover}>
          Keep it
        </button>
      </div>
    </div>
  );
}

export function ResultArea({ save: s, ocr, actions }: Props) {
  const result = s.saveResult;
  const notice = s.notice !== null && <p class="notice">{s.notice}</p>;
  const leftover = s.leftoverPath !== null && <Leftover path={s.leftoverPath} acting={s.acting} actions={actions} />;
  if (!result) {
    return (
      <>
        {leftover}
        {notice}
      </>
    );
  }
  return (
    <>
      {leftover}
      {result.leakSummary && result.keptWithLeaks ? (
        <KeptWithLeaks result={result} summary={result.leakSummary} />
      ) : result.leakSummary ? (
        <LeakPanel save={s} actions={actions} result={result} summary={result.leakSummary} />
      ) : (
        <AllClear ocr={ocr} result={result} />
      )}
      {notice}
    </>
  );
}
