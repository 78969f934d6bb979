// The frost along the overlay's edges: fern-like strokes grown from roots on each edge, the same
// drawing every time for a given size.

import type { Clock } from "../shared/clock";

export interface Stroke {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  depth: number; // 2 trunks, 1 branches, 0 twigs
}

export interface Sparkle {
  x: number;
  y: number;
  size: number;
}

export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const TURN = Math.PI / 3;

// One root's fern and, now and then, its sparkle.
export interface FrostRoot {
  strokes: Stroke[];
  sparkle: Sparkle | null;
}

// The frost root by root, in drawing order: a caller can grow it a few roots at a time.
export function* frostRoots(width: number, height: number): Generator<FrostRoot> {
  const r = mulberry32(11);
  const corners = [
    [0, 0],
    [width, 0],
    [0, height],
    [width, height],
  ] as const;
  const weight = (x: number, y: number) => {
    const d = Math.min(...corners.map(([cx, cy]) => Math.hypot(x - cx, y - cy)));
    return 1 + 2.4 * Math.exp(-d / 240);
  };

  const fern = (strokes: Stroke[], x: number, y: number, angle: number, length: number, depth: number) => {
    const x2 = x + Math.cos(angle) * length;
    const y2 = y + Math.sin(angle) * length;
    strokes.push({ x1: x, y1: y, x2, y2, depth });
    if (depth <= 0) return;
    const step = 0.13 + 0.1 * r();
    for (let f = 0.18 + 0.1 * r(); f < 0.9; f += step) {
      const px = x + Math.cos(angle) * length * f;
      const py = y + Math.sin(angle) * length * f;
      const sub = length * (0.22 + 0.18 * r()) * (1 - 0.6 * f);
      fern(strokes, px, py, angle + TURN, sub, depth - 1);
      fern(strokes, px, py, angle - TURN, sub * (0.75 + 0.35 * r()), depth - 1);
    }
  };

  // Each edge: where it starts, the direction along it, its length and the inward direction.
  const edges = [
    { x: 0, y: 0, dx: 1, dy: 0, length: width, inward: Math.PI / 2 },
    { x: 0, y: height, dx: 1, dy: 0, length: width, inward: -Math.PI / 2 },
    { x: 0, y: 0, dx: 0, dy: 1, length: height, inward: 0 },
    { x: width, y: 0, dx: 0, dy: 1, length: height, inward: Math.PI },
  ];
  for (const edge of edges) {
    const n = Math.max(1, Math.round(edge.length / 16));
    for (let i = 0; i <= n; i++) {
      const at = ((i + 0.9 * r()) / n) * edge.length;
      const x = edge.x + edge.dx * at;
      const y = edge.y + edge.dy * at;
      const w = weight(x, y);
      const strokes: Stroke[] = [];
      fern(strokes, x, y, edge.inward + (r() - 0.5) * 1.1, (14 + 42 * r()) * w, 2);
      let sparkle: Sparkle | null = null;
      if (r() < 0.12) {
        const d = (8 + 34 * r()) * w;
        sparkle = { x: x + Math.cos(edge.inward) * d, y: y + Math.sin(edge.inward) * d, size: 1 + 1.6 * r() };
      }
      yield { strokes, sparkle };
    }
  }
}

export function frost(width: number, height: number): { strokes: Stroke[]; sparkles: Sparkle[]; roots: number } {
  const strokes: Stroke[] = [];
  const sparkles: Sparkle[] = [];
  let roots = 0;
  for (const root of frostRoots(width, height)) {
    roots++;
    strokes.push(...root.strokes);
    if (root.sparkle) sparkles.push(root.sparkle);
  }
  return { strokes, sparkles, roots };
}

// The part of a canvas's 2D context the frost is drawn with.
export type FrostPen = Pick<CanvasRenderingContext2D, "beginPath" | "moveTo" | "lineTo" | "stroke" | "lineWidth" | "strokeStyle">;

// Twigs, branches and trunks, each class in one style, then the sparkles.
const STYLES = [
  { width: 0.6, colour: "rgba(255,255,255,0.45)" },
  { width: 0.9, colour: "rgba(235,245,255,0.6)" },
  { width: 1.4, colour: "rgba(220,238,255,0.75)" },
];
const SPARKLE = { width: 1, colour: "rgba(255,255,255,0.9)" };

// How much one slice grows or draws, by count and by time, whichever ends first. The whole frost
// of a 1600 by 1000 screen is 28,118 strokes, which on a busy machine took 2.4 to 3 s at once. The
// page can share its web process (and so its main thread) with the island's, so a slice also stops
// once it has worked FROST_SLICE_MS: then neither page's keys, clicks, timers or updates wait long
// for the frost. Drawing goes in chunks of FROST_STROKES_PER_CHUNK strokes, each stroked before the
// time is read again, since the pixels are laid down by the stroke.
export const FROST_STROKES_PER_SLICE = 1500;
export const FROST_STROKES_PER_CHUNK = 100;
export const FROST_SLICE_MS = 4;

// Grows and draws the frost a slice at a time, starting a display frame after the call so that
// whatever the page shows with it is painted first. The slices follow one another on the page's
// clock rather than a frame each: a busy machine paints a screen-sized window a few times a second
// at most, and a slice a frame then left the frost half drawn 15 s on. The strokes are drawn in the
// same order and styles as in one go (a class's path split into slices draws the same pixels).
// `done` runs once the last sparkle is drawn. Answers the cancel.
export function paintFrost(
  g: FrostPen,
  width: number,
  height: number,
  frames: (callback: () => void) => () => void,
  clock: Clock,
  done: () => void,
): () => void {
  const roots = frostRoots(width, height);
  const classes: Stroke[][] = STYLES.map(() => []);
  const sparkles: Sparkle[] = [];
  let grown = false;
  let depth = 0;
  let next = 0;

  // One root more; answers how many strokes it had.
  const grow = (): number => {
    const root = roots.next();
    if (root.done) {
      grown = true;
      return 0;
    }
    for (const s of root.value.strokes) classes[s.depth]?.push(s);
    if (root.value.sparkle) sparkles.push(root.value.sparkle);
    return root.value.strokes.length;
  };
  const pen = (style: { width: number; colour: string }) => {
    g.beginPath();
    g.lineWidth = style.width;
    g.strokeStyle = style.colour;
  };
  // Up to `most` strokes of the current class, or the sparkles once every class is drawn; answers
  // how many strokes it drew, or null once the sparkles are down.
  const draw = (most: number): number | null => {
    const strokes = classes[depth];
    const style = STYLES[depth];
    if (!strokes || !style) {
      pen(SPARKLE);
      for (const p of sparkles) {
        g.moveTo(p.x - p.size * 2, p.y);
        g.lineTo(p.x + p.size * 2, p.y);
        g.moveTo(p.x, p.y - p.size * 2);
        g.lineTo(p.x, p.y + p.size * 2);
      }
      g.stroke();
      return null;
    }
    const from = next;
    const end = Math.min(strokes.length, next + most);
    if (end > next) {
      pen(style);
      for (; next < end; next++) {
        const s = strokes[next]!;
        g.moveTo(s.x1, s.y1);
        g.lineTo(s.x2, s.y2);
      }
      g.stroke();
    }
    if (next === strokes.length) {
      depth++;
      next = 0;
    }
    return end - from;
  };

  const slice = () => {
    const began = clock.now();
    for (let count = 0; count < FROST_STROKES_PER_SLICE && clock.now() - began < FROST_SLICE_MS; ) {
      if (!grown) {
        count += grow();
        continue;
      }
      const drawn = draw(Math.min(FROST_STROKES_PER_CHUNK, FROST_STROKES_PER_SLICE - count));
      if (drawn === null) return done();
      count += drawn;
    }
    cancel = clock.schedule(slice, 0);
  };
  let cancel = frames(() => {
    cancel = clock.schedule(slice, 0);
  });
  return () => cancel();
}
