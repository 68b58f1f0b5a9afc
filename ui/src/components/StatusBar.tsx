import { pageCountLabel } from "../logic/format";
import type { OpenState } from "../flows/open";

interface Props {
  open: Pick<OpenState, "doc" | "currentPage" | "pageRendering" | "opening">;
  /** Opening another file must wait (a save is under way or its leak awaits an answer). */
  openBlocked: boolean;
  onChoose: () => void;
  onGoToPage: (page: number) => void;
}

export function StatusBar({ open: s, openBlocked, onChoose, onGoToPage }: Props) {
  const doc = s.doc;
  return (
    <div class="status-bar">
      {doc ? (
        <div class="doc-info">
          <code class="file-name" title={doc.file_name}>
            {doc.file_name}
          </code>
          <span class="page-count">{pageCountLabel(doc.page_count)}</span>
          {doc.page_count > 1 && (
            <nav class="page-nav">
              <button
                type="button"
                aria-label="Previous page"
                disabled={s.currentPage === 0 || s.pageRendering}
                onClick={() => onGoToPage(s.currentPage - 1)}
              >
                ‹
              </button>
              <span class="page-indicator">
                Page {s.currentPage + 1} of {doc.page_count}
              </span>
              <button
                type="button"
                aria-label="Next page"
                disabled={s.currentPage >= doc.page_count - 1 || s.pageRendering}
                onClick={() => onGoToPage(s.currentPage + 1)}
              >
                ›
              </button>
            </nav>
          )}
        </div>
      ) : (
        <span class="no-doc">No PDF open.</span>
      )}
      <button type="button" class="open-button" disabled={s.opening || openBlocked} onClick={onChoose}>
        {s.opening ? "Opening…" : "Choose PDF…"}
      </button>
    </div>
  );
}
