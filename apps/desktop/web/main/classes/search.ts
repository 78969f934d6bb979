// Highlighting of search hits by word stems: a hit's word is marked when its stem is among the
// query's. Stems are the first five characters of a normalised word of at least three.

const STOP_WORDS = new Set(
  [
    "the and for are was but not you all any can had her his him how its our out she who why did get got has let may now see say too use way yes off own",
    "about above after again also because been before being between both could does doing down during each from further have having here into itself just more most other over same should some such than that their them then there these they this those through under until very what when where which while will with would your",
    "said says tell talk talked mean means professor lecture class",
    "que los las del por con una uno unos unas para como pero sus más mas son ser fue hay muy nos les",
    "este esta estos estas ese esa eso esos esas esto está están sobre entre cuando también porque",
    "todo todos toda todas ella ellos ellas donde dónde qué cómo cual cuál",
    "dijo decir habló significa profesor profesora clase clases",
  ]
    .join(" ")
    .split(" "),
);

const SEPARATORS = /[^\p{L}\p{N}]+/u;

function stemOf(word: string): string | null {
  const chars = Array.from(word);
  if (chars.length < 3 || STOP_WORDS.has(word)) return null;
  return chars.slice(0, 5).join("");
}

const normalise = (text: string) => text.normalize("NFC").toLowerCase();

export function queryStems(query: string): Set<string> {
  const stems = new Set<string>();
  for (const word of normalise(query).split(SEPARATORS)) {
    const stem = stemOf(word);
    if (stem) stems.add(stem);
  }
  return stems;
}

export interface Piece {
  text: string;
  mark: boolean;
}

// The hit text cut into pieces, the marked ones being words whose stem the query has.
export function highlight(hit: string, stems: ReadonlySet<string>): Piece[] {
  const text = hit.normalize("NFC");
  const pieces: Piece[] = [];
  const push = (piece: string, mark: boolean) => {
    if (!piece) return;
    const last = pieces[pieces.length - 1];
    if (last && last.mark === mark && !mark) last.text += piece;
    else pieces.push({ text: piece, mark });
  };
  const words = /[\p{L}\p{N}]+/gu;
  let from = 0;
  for (const m of text.matchAll(words)) {
    push(text.slice(from, m.index), false);
    const stem = stemOf(normalise(m[0]));
    push(m[0], stem !== null && stems.has(stem));
    from = m.index + m[0].length;
  }
  push(text.slice(from), false);
  return pieces;
}
