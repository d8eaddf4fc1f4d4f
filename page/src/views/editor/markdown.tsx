/**
 * The preview of a Markdown file, line by line. Every piece of the file becomes a text node
 * of a React element; no inline formatting is interpreted and nothing is parsed as markup.
 */
import { memo, type ReactNode } from 'react';
import { splitHighlights } from './search';

export type MarkdownBlock =
  | { kind: 'code'; language: string; lines: string[] }
  | { kind: 'heading'; level: 1 | 2 | 3 | 4; text: string }
  | { kind: 'quote'; text: string }
  | { kind: 'item'; text: string }
  | { kind: 'divider' }
  | { kind: 'spacer' }
  | { kind: 'paragraph'; text: string };

const FENCE = '```';
const HEADINGS: Array<[string, 1 | 2 | 3 | 4]> = [
  ['# ', 1],
  ['## ', 2],
  ['### ', 3],
  ['#### ', 4],
];

function lineBlock(line: string): MarkdownBlock {
  for (const [marker, level] of HEADINGS) {
    if (line.startsWith(marker)) return { kind: 'heading', level, text: line.slice(marker.length) };
  }
  if (line.startsWith('> ')) return { kind: 'quote', text: line.slice(2) };
  if (line.startsWith('- ') || line.startsWith('* ')) return { kind: 'item', text: line.slice(2) };
  if (line.startsWith('---') || line.startsWith('***')) return { kind: 'divider' };
  if (line.trim() === '') return { kind: 'spacer' };
  return { kind: 'paragraph', text: line };
}

/** Blocks of the text; a code block still open at the end is kept. */
export function parseMarkdown(text: string): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  let code: { kind: 'code'; language: string; lines: string[] } | null = null;
  for (const line of text.split('\n')) {
    if (line.startsWith(FENCE)) {
      if (code) {
        blocks.push(code);
        code = null;
      } else code = { kind: 'code', language: line.slice(FENCE.length).trim(), lines: [] };
      continue;
    }
    if (code) code.lines.push(line);
    else blocks.push(lineBlock(line));
  }
  if (code) blocks.push(code);
  return blocks;
}

export function Highlighted({ text, query }: { text: string; query: string }) {
  const pieces = splitHighlights(text, query);
  if (pieces.length === 1 && !pieces[0].marked) return <>{text}</>;
  return (
    <>
      {pieces.map((piece, index) =>
        piece.marked ? (
          <mark key={index} className="mq-search-hit">
            {piece.text}
          </mark>
        ) : (
          piece.text
        ),
      )}
    </>
  );
}

function renderBlock(block: MarkdownBlock, key: number, query: string): ReactNode {
  switch (block.kind) {
    case 'code':
      return (
        <pre key={key} className="mq-md__code" data-language={block.language || undefined}>
          <code>{block.lines.join('\n')}</code>
        </pre>
      );
    case 'heading': {
      const Tag = `h${block.level}` as const;
      return (
        <Tag key={key} className={`mq-md__h${block.level}`}>
          <Highlighted text={block.text} query={query} />
        </Tag>
      );
    }
    case 'quote':
      return (
        <blockquote key={key} className="mq-md__quote">
          <Highlighted text={block.text} query={query} />
        </blockquote>
      );
    case 'divider':
      return <hr key={key} className="mq-md__divider" />;
    case 'spacer':
      return <div key={key} className="mq-md__spacer" aria-hidden="true" />;
    case 'paragraph':
      return (
        <p key={key} className="mq-md__p">
          <Highlighted text={block.text} query={query} />
        </p>
      );
    default:
      return null;
  }
}

/** Consecutive list items share one list, so the markup stays valid. */
function renderBlocks(blocks: MarkdownBlock[], query: string): ReactNode[] {
  const out: ReactNode[] = [];
  for (let i = 0; i < blocks.length; ) {
    const block = blocks[i];
    if (block.kind !== 'item') {
      out.push(renderBlock(block, i, query));
      i += 1;
      continue;
    }
    const start = i;
    const items: ReactNode[] = [];
    while (i < blocks.length && blocks[i].kind === 'item') {
      const item = blocks[i] as { kind: 'item'; text: string };
      items.push(
        <li key={i}>
          <Highlighted text={item.text} query={query} />
        </li>,
      );
      i += 1;
    }
    out.push(
      <ul key={start} className="mq-md__list">
        {items}
      </ul>,
    );
  }
  return out;
}

/** The words of a block that search marks (code blocks are not searched on screen). */
export function searchableText(block: MarkdownBlock): string {
  return block.kind === 'heading' || block.kind === 'quote' || block.kind === 'item' || block.kind === 'paragraph' ? block.text : '';
}

/** The first `limit` blocks of the file (all of them without a limit). */
export const MarkdownPreview = memo(function MarkdownPreview({ blocks, query, limit }: { blocks: MarkdownBlock[]; query: string; limit?: number }) {
  return <div className="mq-md">{renderBlocks(limit === undefined ? blocks : blocks.slice(0, limit), query)}</div>;
});
