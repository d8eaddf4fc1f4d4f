import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MarkdownPreview, parseMarkdown } from './markdown';

describe('markdown blocks', () => {
  it('reads each line by its start, without inline formatting', () => {
    const text = ['# One', '## Two', '### Three', '#### Four', '##### Five', '> quoted', '- item', '* item', '---', '***x', '   ', 'plain **bold** [link](x)'].join('\n');
    expect(parseMarkdown(text)).toEqual([
      { kind: 'heading', level: 1, text: 'One' },
      { kind: 'heading', level: 2, text: 'Two' },
      { kind: 'heading', level: 3, text: 'Three' },
      { kind: 'heading', level: 4, text: 'Four' },
      { kind: 'paragraph', text: '##### Five' },
      { kind: 'quote', text: 'quoted' },
      { kind: 'item', text: 'item' },
      { kind: 'item', text: 'item' },
      { kind: 'divider' },
      { kind: 'divider' },
      { kind: 'spacer' },
      { kind: 'paragraph', text: 'plain **bold** [link](x)' },
    ]);
  });

  it('keeps code blocks verbatim with their language, also one never closed', () => {
    expect(parseMarkdown('```ts \n# not a heading\n```\nafter\n```\nopen\n- still code')).toEqual([
      { kind: 'code', language: 'ts', lines: ['# not a heading'] },
      { kind: 'paragraph', text: 'after' },
      { kind: 'code', language: '', lines: ['open', '- still code'] },
    ]);
  });
});

describe('markdown preview', () => {
  it('shows markup in the file as text and highlights outside code only', () => {
    const { container } = render(<MarkdownPreview blocks={parseMarkdown('# Setup <b>x</b>\n<img src=x onerror=alert(1)>\n```\nsetup()\n```\n- setup twice setup')} query="setup" />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector('h1')).toHaveTextContent('Setup <b>x</b>');
    expect(container.querySelector('p')).toHaveTextContent('<img src=x onerror=alert(1)>');
    expect(container.querySelector('pre')).toHaveTextContent('setup()');
    expect(container.querySelector('pre mark')).toBeNull();
    expect([...container.querySelectorAll('mark')].map((mark) => mark.textContent)).toEqual(['Setup', 'setup', 'setup']);
    expect(container.querySelectorAll('ul > li')).toHaveLength(1);
  });
});
