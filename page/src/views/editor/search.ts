/** In-file search: case-insensitive, non-overlapping occurrences of the typed text. */

export function isSearchActive(query: string): boolean {
  return query.trim() !== '';
}

export interface Piece {
  text: string;
  marked: boolean;
}

/**
 * The lower-case form of a text with, for each of its code units, the index of the code
 * unit of the original it came from. Lower-casing can lengthen a character (İ), so match
 * positions are mapped back rather than reused.
 */
function lowerWithMap(text: string): { lower: string; map: number[] | null } {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return { lower, map: null };
  let built = '';
  const map: number[] = [];
  let index = 0;
  for (const char of text) {
    const lowered = char.toLowerCase();
    built += lowered;
    for (let i = 0; i < lowered.length; i += 1) map.push(index);
    index += char.length;
  }
  map.push(index);
  return { lower: built, map };
}

/** Start and end (exclusive) of each match in the original text, left to right. */
function matchRanges(text: string, query: string): Array<[number, number]> {
  const needle = query.toLowerCase();
  if (needle === '' || text === '') return [];
  const { lower, map } = lowerWithMap(text);
  const ranges: Array<[number, number]> = [];
  let from = 0;
  for (;;) {
    const at = lower.indexOf(needle, from);
    if (at < 0) break;
    const end = at + needle.length;
    if (map === null) ranges.push([at, end]);
    else {
      const start = map[at];
      const last = map[end - 1];
      const lastChar = String.fromCodePoint(text.codePointAt(last) ?? 0);
      ranges.push([start, Math.max(map[end], last + lastChar.length)]);
    }
    from = end;
  }
  return ranges;
}

/** Matches over the whole saved text; none while the search holds only blanks or the text is empty. */
export function countMatches(text: string, query: string): number {
  if (!isSearchActive(query) || text === '') return 0;
  const needle = query.toLowerCase();
  const lower = text.toLowerCase();
  let count = 0;
  let from = 0;
  for (;;) {
    const at = lower.indexOf(needle, from);
    if (at < 0) return count;
    count += 1;
    from = at + needle.length;
  }
}

/** A line cut into plain and marked pieces at each match. */
export function splitHighlights(text: string, query: string): Piece[] {
  if (!isSearchActive(query)) return [{ text, marked: false }];
  const pieces: Piece[] = [];
  let cursor = 0;
  for (const [start, end] of matchRanges(text, query)) {
    if (start > cursor) pieces.push({ text: text.slice(cursor, start), marked: false });
    pieces.push({ text: text.slice(start, end), marked: true });
    cursor = end;
  }
  if (cursor < text.length || pieces.length === 0) pieces.push({ text: text.slice(cursor), marked: false });
  return pieces;
}

/** Next and previous wrap around; both stay at 0 without matches. */
export function nextMatch(index: number, total: number): number {
  return total === 0 ? index : (index + 1) % total;
}

export function previousMatch(index: number, total: number): number {
  return total === 0 ? index : (index - 1 + total) % total;
}

export function matchCounter(index: number, total: number): string {
  if (total === 0) return '0 matches';
  return `${index + 1} of ${total} ${total === 1 ? 'match' : 'matches'}`;
}
