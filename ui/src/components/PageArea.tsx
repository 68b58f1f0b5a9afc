import { OPENING_MESSAGES, pageGeometry, type OpenFlow, type OpenState } from "../flows/open";
import type { ScanState } from "../flows/scan";
import { identityKey } from "../logic/findings";
import { ocrProgressLine, overlayBox } from "../logic/format";

interface Props {
  open: OpenState;
  scan: ScanState;
  busyText: string | null;
  picking: Pick<OpenFlow, "setPageBox" | "onPageMouseDown">;
  onCancelOcr: () => void;
}

interface VeilProps extends Pick<OpenState, "opening" | "openingMessage">, Pick<ScanState, "ocrProgress"> {
  busyText: string | null;
  onCancel: () => void;
}

function Veil({ ocrProgress, opening, openingMessage, busyText, onCancel }: VeilProps) {
  let content;
  if (ocrProgress) {
    content = (
      <div class="veil-ocr">
        <div class="veil-title">Reading scanned text</div>
        <div class="veil-line">{ocrProgressLine(ocrProgress)}</div>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    );
  } else if (opening) {
    content = (
      <div class="veil-opening">
        <div class="dots" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
        <div class="veil-title">
          {OPENING_MESSAGES[openingMessage]}
          <span class="ellipsis" aria-hidden="true">
            …
          </span>
        </div>
        <div class="veil-line">This stays on your machine. Nothing is uploaded.</div>
      </div>
    );
  } else if (busyText) {
    content = <div class="veil-title">{busyText}</div>;
  } else {
    return null;
  }
  return (
    <div class="veil" role="status" aria-live="polite">
      <div class="veil-bar" />
      {content}
    </div>
  );
}

interface PageViewProps {
  open: Pick<OpenState, "doc" | "renderedPage" | "currentPage" | "pressStart" | "pressEnd" | "dragging">;
  scan: Pick<ScanState, "detections" | "marks" | "flashKey" | "hoveredKey" | "keywordText">;
  picking: Props["picking"];
}

function PageView({ open: s, scan, picking }: PageViewProps) {
  const doc = s.doc!;
  const { ptWidth, ptHeight, pxWidth, pxHeight, geometry } = pageGeometry(s);
  const ratio = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const src = s.renderedPage ? s.renderedPage.png_data_url : `data:image/png;base64,${doc.first_page_png_base64}`;
  const aspect = ptWidth > 0 && ptHeight > 0 ? `${ptWidth} / ${ptHeight}` : "auto";
  const marked = scan.detections.filter((d) => d.page_index === s.currentPage && scan.marks[identityKey(d)] === true);
  const start = s.pressStart;
  const end = s.pressEnd;
  return (
    <div class="page-column">
      <div
        class="page-box"
        ref={picking.setPageBox}
        style={{ aspectRatio: aspect, maxWidth: `${pxWidth / ratio}px` }}
        onMouseDown={picking.onPageMouseDown}
      >
        <img
          class="page-image"
          src={src}
          width={pxWidth / ratio}
          height={pxHeight / ratio}
          alt={`Page ${s.currentPage + 1} of ${doc.file_name}`}
          draggable={false}
        />
        {marked.map((d) => {
          const box = overlayBox(d.match_info.rect_pt, ptWidth, ptHeight, geometry);
          if (!box) return null;
          const key = identityKey(d);
          const state = key === scan.flashKey ? "flash" : key === scan.hoveredKey ? "hovered" : "normal";
          return (
            <div
              key={key}
              class={`overlay ${state}`}
              data-key={key}
              style={{ left: `${box.left}%`, top: `${box.top}%`, width: `${box.width}%`, height: `${box.height}%` }}
            />
          );
        })}
        {s.dragging && start && end && (
          <div
            class="marquee"
            style={{
              left: `${Math.min(start.x, end.x) * 100}%`,
              top: `${Math.min(start.y, end.y) * 100}%`,
              width: `${Math.abs(end.x - start.x) * 100}%`,
              height: `${Math.abs(end.y - start.y) * 100}%`,
            }}
          />
        )}
      </div>
      {scan.detections.length === 0 && scan.keywordText.trim() === "" && (
        <p class="page-hint">Click a word on the page to add it to the keyword list, or drag to select multiple.</p>
      )}
    </div>
  );
}

export function PageArea({ open: s, scan, busyText, picking, onCancelOcr }: Props) {
  return (
    <section class={s.dragHover ? "page-area drag-hover" : "page-area"}>
      {s.doc ? (
        <PageView open={s} scan={scan} picking={picking} />
      ) : (
        <div class="drop-prompt">
          <p class="drop-title">{s.dragHover ? "Drop the PDF to open it" : "Drop a PDF here"}</p>
          <p class="drop-line">or click "Choose PDF…" above</p>
        </div>
      )}
      <Veil
        ocrProgress={scan.ocrProgress}
        opening={s.opening}
        openingMessage={s.openingMessage}
        busyText={busyText}
        onCancel={onCancelOcr}
      />
    </section>
  );
}
