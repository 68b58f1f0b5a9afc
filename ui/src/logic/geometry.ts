import type { RectPt } from "../types";

/**
 * How a page's own coordinates lie on its picture. The picture shows the visible box turned
 * clockwise by `turns` quarter turns; findings and character boxes are in the page's own space.
 */
export interface PageGeometry {
  box: RectPt;
  turns: number;
}

/** The geometry a page record carries; a record without it is an unturned page from 0,0. */
export function geometryOf(
  record: { rotation?: number; visible_box?: RectPt } | null | undefined,
  width: number,
  height: number,
): PageGeometry {
  const degrees = record?.rotation;
  const turns = Number.isInteger(degrees) ? ((Math.trunc(degrees! / 90) % 4) + 4) % 4 : 0;
  const b = record?.visible_box;
  const box =
    b && [b.left, b.bottom, b.right, b.top].every(Number.isFinite)
      ? b
      : turns % 2 === 0
        ? { left: 0, bottom: 0, right: width, top: height }
        : { left: 0, bottom: 0, right: height, top: width };
  return { box, turns };
}

/** A page-space point on the displayed page (points, origin at its lower left). */
export function pageToDisplay(x: number, y: number, g: PageGeometry): [number, number] {
  const b = g.box;
  switch (g.turns) {
    case 1:
      return [y - b.bottom, b.right - x];
    case 2:
      return [b.right - x, b.top - y];
    case 3:
      return [b.top - y, x - b.left];
    default:
      return [x - b.left, y - b.bottom];
  }
}

/** A point of the displayed page (points, origin at its lower left) in page space. */
export function displayToPage(x: number, y: number, g: PageGeometry): [number, number] {
  const b = g.box;
  switch (g.turns) {
    case 1:
      return [b.right - y, b.bottom + x];
    case 2:
      return [b.right - x, b.top - y];
    case 3:
      return [b.left + y, b.top - x];
    default:
      return [b.left + x, b.bottom + y];
  }
}

function spanning([x0, y0]: [number, number], [x1, y1]: [number, number]): RectPt {
  return { left: Math.min(x0, x1), bottom: Math.min(y0, y1), right: Math.max(x0, x1), top: Math.max(y0, y1) };
}

/** A page-space rectangle on the displayed page. */
export function rectToDisplay(r: RectPt, g: PageGeometry): RectPt {
  return spanning(pageToDisplay(r.left, r.bottom, g), pageToDisplay(r.right, r.top, g));
}

/** A rectangle of the displayed page in page space. */
export function rectToPage(r: RectPt, g: PageGeometry): RectPt {
  return spanning(displayToPage(r.left, r.bottom, g), displayToPage(r.right, r.top, g));
}
