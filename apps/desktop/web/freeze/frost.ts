// The frost along the overlay's edges: fern-like strokes grown from roots on each edge, the same
// drawing every time for a given size.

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

export function frost(width: number, height: number): { strokes: Stroke[]; sparkles: Sparkle[]; roots: number } {
  const r = mulberry32(11);
  const strokes: Stroke[] = [];
  const sparkles: Sparkle[] = [];
  let roots = 0;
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

  const fern = (x: number, y: number, angle: number, length: number, depth: number) => {
    const x2 = x + Math.cos(angle) * length;
    const y2 = y + Math.sin(angle) * length;
    strokes.push({ x1: x, y1: y, x2, y2, depth });
    if (depth <= 0) return;
    const step = 0.13 + 0.1 * r();
    for (let f = 0.18 + 0.1 * r(); f < 0.9; f += step) {
      const px = x + Math.cos(angle) * length * f;
      const py = y + Math.sin(angle) * length * f;
      const sub = length * (0.22 + 0.18 * r()) * (1 - 0.6 * f);
      fern(px, py, angle + TURN, sub, depth - 1);
      fern(px, py, angle - TURN, sub * (0.75 + 0.35 * r()), depth - 1);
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
      roots++;
      fern(x, y, edge.inward + (r() - 0.5) * 1.1, (14 + 42 * r()) * w, 2);
      if (r() < 0.12) {
        const d = (8 + 34 * r()) * w;
        sparkles.push({ x: x + Math.cos(edge.inward) * d, y: y + Math.sin(edge.inward) * d, size: 1 + 1.6 * r() });
      }
    }
  }
  return { strokes, sparkles, roots };
}
