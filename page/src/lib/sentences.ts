/**
 * Texts read one after another as sentences: each but the last gets a full stop when it ends
 * without its own mark, so answers that carry none still read apart.
 */
export function joinSentences(texts: readonly string[]): string {
  return texts.map((text, index) => (index < texts.length - 1 && !/[.!?]$/.test(text) ? `${text}.` : text)).join(' ');
}
