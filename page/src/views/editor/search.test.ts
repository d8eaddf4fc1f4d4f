import { describe, expect, it } from 'vitest';
import { countMatches, matchCounter, nextMatch, previousMatch, splitHighlights } from './search';

describe('match count', () => {
  it.each([
    ['ababab', 'ab', 3],
    ['aaa', 'aa', 1],
    ['Hello HELLO hello', 'hello', 3],
    ['text', '   ', 0],
    ['', 'a', 0],
    ['a b a b', 'a b', 2],
  ])('%j searched for %j has %i', (text, query, count) => {
    expect(countMatches(text, query)).toBe(count);
  });
});

describe('highlight pieces', () => {
  const marked = (text: string, query: string) => splitHighlights(text, query).map((piece) => (piece.marked ? `[${piece.text}]` : piece.text)).join('');

  it.each([
    ['ababab', 'ab', '[ab][ab][ab]'],
    ['aaa', 'aa', '[aa]a'],
    ['Run the Tests', 'TEST', 'Run the [Test]s'],
    ['nothing here', 'zz', 'nothing here'],
    ['blank query', '  ', 'blank query'],
  ])('%j with %j reads %s', (text, query, expected) => {
    expect(marked(text, query)).toBe(expected);
  });

  it('cuts at the original characters when lower-casing lengthens one', () => {
    // "İ" lower-cases to two code units; the match after it must still cover "ab".
    expect(marked('İxab', 'ab')).toBe('İx[ab]');
  });
});

describe('match stepping', () => {
  it('wraps both ways and stays put without matches', () => {
    expect(nextMatch(2, 3)).toBe(0);
    expect(previousMatch(0, 3)).toBe(2);
    expect(nextMatch(0, 0)).toBe(0);
    expect(previousMatch(0, 0)).toBe(0);
  });

  it.each([
    [0, 0, '0 matches'],
    [0, 1, '1 of 1 match'],
    [2, 3, '3 of 3 matches'],
  ])('index %i of %i reads %s', (index, total, text) => {
    expect(matchCounter(index, total)).toBe(text);
  });
});
