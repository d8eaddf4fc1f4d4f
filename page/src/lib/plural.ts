/** A count with its noun in the right number: "1 line", "2 lines", "1 conflict". */
export function countOf(count: number, noun: string, pluralNoun = `${noun}s`): string {
  return `${count} ${count === 1 ? noun : pluralNoun}`;
}
