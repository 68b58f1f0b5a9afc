import { Component } from "preact";
import { shellBridge, type Bridge } from "./bridge";
import { Header } from "./components/Header";
import { StatusBar } from "./components/StatusBar";
import { OpenErrorBox, FlattenDialog, SignedDialog } from "./components/Dialogs";
import { PageArea } from "./components/PageArea";
import { Sidebar } from "./components/Sidebar";
import { OpenFlow } from "./flows/open";
import { SaveFlow, openAllowed, savePending } from "./flows/save";
import { ScanFlow } from "./flows/scan";
import { buildStamp } from "./logic/format";
import { SIDEBAR_OPEN_KEY, readSidebarOpen, writePreference } from "./logic/storage";
import { TIMING, busyTextFor, type AppState } from "./state";
import type { BuildInfo, OcrProgress } from "./types";

// Inputs that take no typed text; with the focus on one (a ticked row, a switch) the shortcuts still work.
const NON_TEXT_INPUT_TYPES = new Set(["checkbox", "radio", "button", "submit", "reset", "image", "file", "range", "color"]);

function isEditable(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLInputElement) return !NON_TEXT_INPUT_TYPES.has(element.type);
  return element.tagName === "TEXTAREA" || (element as HTMLElement).isContentEditable === true;
}

export interface AppProps {
  bridge?: Bridge;
}

/**
 * The root component: holds the open, scan and save flows, renders their slices, and carries
 * what one flow sets off in another.
 */
export class App extends Component<AppProps, AppState> {
  private readonly open: OpenFlow;
  private readonly scan: ScanFlow;
  private readonly save: SaveFlow;
  /** The latest state, updated synchronously so async flows never read a stale render. */
  private cur: AppState;
  private stops: (() => void)[] = [];
  private busyTimer: ReturnType<typeof setTimeout> | null = null;
  private mounted = false;

  constructor(props: AppProps) {
    super(props);
    const shell = () => this.bridge;
    this.open = new OpenFlow((open) => this.set({ open }), shell, {
      documentOpened: () => {
        this.scan.clearFindings();
        this.save.clear();
      },
      mayOpen: () => openAllowed(this.save.cur),
      untrustedPages: () => this.scan.cur.blindPages,
      showPageError: (text) => this.scan.showError(text),
      wordClicked: (word) => this.scan.toggleKeyword(word),
      wordsDragged: (words) => this.scan.addKeywords(words),
    });
    this.scan = new ScanFlow((scan) => this.set({ scan }), shell, this.open, {
      runStarted: () => this.save.clear(),
    });
    this.save = new SaveFlow((save) => this.set({ save }), shell, this.open, this.scan);
    this.cur = {
      open: this.open.cur,
      scan: this.scan.cur,
      save: this.save.cur,
      sidebarOpen: true,
      busyText: null,
      buildStamp: null,
    };
    this.state = this.cur;
  }

  private get bridge(): Bridge {
    return this.props.bridge ?? shellBridge;
  }

  private set(patch: Partial<AppState>): void {
    this.cur = { ...this.cur, ...patch };
    if (this.mounted) this.setState(patch);
    else this.state = this.cur;
  }

  componentDidMount(): void {
    this.mounted = true;
    this.bridge.invoke<BuildInfo>("get_build_info").then(
      (info) => this.set({ buildStamp: buildStamp(info.version, info.build_unix_ts) }),
      () => undefined,
    );
    this.set({ sidebarOpen: readSidebarOpen() });
    this.scan.loadPreferences();
    this.open.loadPreferences();
    this.stops.push(this.bridge.onDragDrop(this.open.onDragDrop));
    window.addEventListener("mouseup", this.open.onWindowMouseUp);
    window.addEventListener("mousemove", this.open.onWindowMouseMove);
    window.addEventListener("keydown", this.onKeyDown);
    this.stops.push(() => {
      window.removeEventListener("mouseup", this.open.onWindowMouseUp);
      window.removeEventListener("mousemove", this.open.onWindowMouseMove);
      window.removeEventListener("keydown", this.onKeyDown);
    });
    try {
      this.stops.push(this.bridge.listen<OcrProgress>("ocr:progress", (p) => this.scan.showProgress(p)));
    } catch (e) {
      console.error("ocr:progress listener failed to attach:", e);
    }
  }

  componentWillUnmount(): void {
    this.mounted = false;
    this.stops.forEach((stop) => stop());
    this.stops = [];
    this.open.dispose();
    if (this.busyTimer) clearTimeout(this.busyTimer);
  }

  componentDidUpdate(): void {
    this.open.syncOpeningMessages();
    this.syncBusyText();
  }

  // A busy text appears after 250 ms pending, swaps at once when one is visible, and leaves at once.
  private syncBusyText(): void {
    const wanted = busyTextFor(this.scan.cur, this.save.cur);
    const shown = this.cur.busyText;
    if (wanted === null) {
      if (this.busyTimer) clearTimeout(this.busyTimer);
      this.busyTimer = null;
      if (shown !== null) this.set({ busyText: null });
    } else if (shown !== null) {
      if (shown !== wanted) this.set({ busyText: wanted });
    } else if (!this.busyTimer) {
      this.busyTimer = setTimeout(() => {
        this.busyTimer = null;
        this.set({ busyText: busyTextFor(this.scan.cur, this.save.cur) });
      }, TIMING.busyDelayMs);
    }
  }

  private toggleSidebar = (): void => {
    const open = !this.cur.sidebarOpen;
    this.set({ sidebarOpen: open });
    writePreference(SIDEBAR_OPEN_KEY, open ? "1" : "0");
  };

  private onKeyDown = (e: KeyboardEvent): void => {
    const inField = isEditable(document.activeElement);
    if ((e.ctrlKey || e.metaKey) && e.key === "\\") {
      if (inField) return;
      e.preventDefault();
      this.toggleSidebar();
    } else if (e.key === "Escape") {
      if (this.open.cur.pressStart !== null) {
        this.open.endPress();
      } else if (this.cur.sidebarOpen && !inField && !savePending(this.save.cur)) {
        // A save's outcome sits in the sidebar; a stray key must not hide it.
        this.toggleSidebar();
      }
    }
  };

  render(_props: AppProps, s: AppState) {
    const open = s.open;
    const gridClass = !open.doc ? "content single" : s.sidebarOpen ? "content" : "content collapsed";
    return (
      <div class="app">
        <Header />
        <StatusBar
          open={open}
          openBlocked={!openAllowed(s.save)}
          onChoose={this.open.chooseFile}
          onGoToPage={this.open.goToPage}
        />
        {open.openError !== null && (
          <OpenErrorBox text={open.openError} fileName={open.openErrorFile} onDismiss={this.open.dismissOpenError} />
        )}
        {open.formDialog === "flatten" && (
          <FlattenDialog
            remember={open.rememberChoice}
            onRemember={this.open.setRememberChoice}
            onConfirm={this.open.confirmFlatten}
            onCancel={this.open.cancelFormDialog}
          />
        )}
        {open.formDialog === "signed" && (
          <SignedDialog
            phrase={open.signaturePhrase}
            onPhrase={this.open.setSignaturePhrase}
            onConfirm={this.open.confirmSigned}
            onCancel={this.open.cancelFormDialog}
          />
        )}
        <div class={gridClass}>
          <PageArea
            open={open}
            scan={s.scan}
            busyText={s.busyText}
            picking={this.open}
            onCancelOcr={this.scan.cancelOcr}
          />
          {open.doc && (
            <Sidebar
              sidebarOpen={s.sidebarOpen}
              onToggle={this.toggleSidebar}
              doc={open.doc}
              open={open}
              scan={s.scan}
              save={s.save}
              scanActions={this.scan}
              saveActions={this.save}
            />
          )}
        </div>
        {s.buildStamp !== null && <div class="build-stamp">{s.buildStamp}</div>}
      </div>
    );
  }
}
