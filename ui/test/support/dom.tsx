import { render } from "preact";
import { act } from "preact/test-utils";
import { App } from "../../src/App";
import type { FakeBridge } from "./fakeBridge";

let root: HTMLElement | null = null;

export async function mountApp(bridge: FakeBridge): Promise<HTMLElement> {
  root = document.createElement("div");
  document.body.append(root);
  await act(() => render(<App bridge={bridge} />, root!));
  await settle();
  return root;
}

export async function unmountApp(): Promise<void> {
  if (!root) return;
  await act(() => render(null, root!));
  root.remove();
  root = null;
}

/** Lets timers, animation frames and pending replies run, then flushes renders. */
export async function settle(ms = 5): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
}

export async function during(action: () => unknown, ms = 5): Promise<void> {
  await act(async () => {
    await action();
  });
  await settle(ms);
}

export function button(container: ParentNode, label: string | RegExp): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find((b) =>
    typeof label === "string" ? b.textContent === label : label.test(b.textContent ?? ""),
  );
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

export function maybeButton(container: ParentNode, label: string | RegExp): HTMLButtonElement | undefined {
  try {
    return button(container, label);
  } catch {
    return undefined;
  }
}

export async function click(element: Element): Promise<void> {
  await during(() => (element as HTMLElement).click());
}

export async function typeInto(element: HTMLInputElement | HTMLTextAreaElement, text: string): Promise<void> {
  await during(() => {
    element.value = text;
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function setChecked(element: HTMLInputElement, checked: boolean): Promise<void> {
  await during(() => {
    element.checked = checked;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

/** Gives the page box an on-screen rectangle one pixel per point, top-left at (0, 0). */
export function layOutPageBox(container: ParentNode, width = 612, height = 792): HTMLElement {
  const box = container.querySelector<HTMLElement>(".page-box");
  if (!box) throw new Error("no page box");
  box.getBoundingClientRect = () =>
    ({ left: 0, top: 0, width, height, right: width, bottom: height, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
  return box;
}

/** Presses at one point of the page (in points, origin lower left), optionally moves, and releases. */
export async function pressOnPage(
  container: ParentNode,
  from: { x: number; y: number },
  to: { x: number; y: number } = from,
  pageHeight = 792,
): Promise<void> {
  const box = layOutPageBox(container);
  const client = (p: { x: number; y: number }) => ({ clientX: p.x, clientY: pageHeight - p.y });
  await during(() => {
    box.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true, ...client(from) }));
    if (to !== from) window.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, ...client(to) }));
    window.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, ...client(to) }));
  }, 10);
}

/** Settles until the condition holds; fails after the timeout. */
export async function waitFor(condition: () => boolean, timeoutMs = 3000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`condition not met within ${timeoutMs} ms: ${condition}`);
    await settle(5);
  }
}
