import { R } from "../shared/api";
import type { Lecture, Segment } from "../shared/api";

// Checking a long lecture's record against parsing its text: a 3-hour lecture of about 40 000
// segments, as the review loads it.

const words = "the eigenvalue of a matrix tells how much its eigenvector is stretched when the matrix acts on it".split(" ");

function lecture(segments: number): Lecture {
  const list: Segment[] = [];
  for (let i = 0; i < segments; i++) {
    const start = i * 270;
    list.push({
      id: `seg-${i}`,
      seq: i,
      start_ms: start,
      end_ms: start + 260,
      speaker: i % 7 === 0 ? "S2" : "S1",
      role: i % 7 === 0 ? "student" : "professor",
      student_name: i % 7 === 0 ? "Ada" : null,
      text: Array.from({ length: 6 + (i % 9) }, (_, w) => words[(i + w) % words.length]).join(" "),
      is_final: true,
    });
  }
  return {
    id: "lecture-long", class_id: "class-1", date: "2026-12-14", status: "ended", source_user_id: null,
    segments: list, notes: null, wrap: null, markers: [], cards: [],
  };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

export function recordBench(): void {
  const text = JSON.stringify(lecture(40_000));
  const rounds = 15;
  const parse: number[] = [];
  const check: number[] = [];
  for (let i = 0; i < rounds + 3; i++) {
    const t0 = performance.now();
    const value = JSON.parse(text);
    const t1 = performance.now();
    const result = R.lecture.safeParse(value);
    const t2 = performance.now();
    if (!result.success) throw new Error("the lecture does not fit its record");
    if (i < 3) continue;
    parse.push(t1 - t0);
    check.push(t2 - t1);
  }
  const p = median(parse);
  const c = median(check);
  console.log(`lecture record: 40000 segments, ${(text.length / 1e6).toFixed(1)} MB of JSON`);
  console.log(`  JSON.parse median ${p.toFixed(1)} ms; record check median ${c.toFixed(1)} ms (target: at most 3x)`);
  console.log(`ratio: record check / JSON.parse = ${(c / p).toFixed(2)}`);
}
