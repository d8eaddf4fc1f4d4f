import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { resource } from '../../test/kit';
import { ContextTree, ROW_HEIGHT, windowOf, type ContextTreeProps } from './ContextTree';

function tree(overrides: Partial<ContextTreeProps> = {}) {
  const props: ContextTreeProps = {
    resources: [resource('docs/a.md'), resource('docs/b.md'), resource('top.md', { isOversized: true })],
    selectedPath: null,
    onSelect: vi.fn(),
    onCopyFolder: vi.fn(),
    onCopyFile: vi.fn(),
    scanning: false,
    ...overrides,
  };
  const view = render(<ContextTree {...props} />);
  return { props, ...view };
}

const items = () => within(screen.getByRole('tree')).getAllByRole('treeitem');

describe('context tree', () => {
  it('moves with the arrow keys, opens and closes folders, and selects with Enter', () => {
    const { props } = tree();
    const [folder] = items();
    expect(folder).toHaveAttribute('tabindex', '0');
    fireEvent.keyDown(folder, { key: 'ArrowLeft' });
    expect(items()).toHaveLength(2);
    fireEvent.keyDown(folder, { key: 'ArrowRight' });
    fireEvent.keyDown(folder, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items()[1]);
    fireEvent.keyDown(items()[1], { key: 'Enter' });
    expect(props.onSelect).toHaveBeenCalledWith(expect.objectContaining({ relativePath: 'docs/a.md' }));
    fireEvent.keyDown(items()[1], { key: 'End' });
    expect(document.activeElement).toHaveTextContent('top.md');
  });

  it('keeps one tab stop, whose Copy button is reachable and does not select the row', () => {
    const { props } = tree({ selectedPath: 'docs/b.md' });
    const stops = items().filter((item) => item.getAttribute('tabindex') === '0');
    expect(stops).toHaveLength(1);
    expect(stops[0]).toHaveTextContent('b.md');
    const copy = within(stops[0]).getByRole('button', { name: 'Copy' });
    expect(copy).toHaveAttribute('tabindex', '0');
    expect(copy).toHaveAttribute('title', "Copy 'docs/b.md' to Agent Context");
    fireEvent.click(copy);
    expect(props.onCopyFile).toHaveBeenCalledWith('docs/b.md');
    expect(props.onSelect).not.toHaveBeenCalled();
    fireEvent.click(within(items()[0]).getByRole('button', { name: 'Copy' }));
    expect(props.onCopyFolder).toHaveBeenCalledWith('docs');
    expect(items()).toHaveLength(4);
  });

  it('filters, counts every file, marks oversized files, and expands or collapses everything', () => {
    tree();
    expect(screen.getByText('3 files')).toBeInTheDocument();
    expect(screen.getByText('Too large').parentElement).toHaveAttribute('title', 'Not synced: files over 2 MiB are not synchronised');
    fireEvent.click(screen.getByRole('button', { name: 'Collapse All' }));
    expect(items()).toHaveLength(2);
    fireEvent.change(screen.getByRole('textbox', { name: 'Filter files' }), { target: { value: ' ' } });
    expect(items()).toHaveLength(4);
    fireEvent.change(screen.getByRole('textbox', { name: 'Filter files' }), { target: { value: 'b.MD' } });
    expect(items().map((item) => item.textContent?.replace('Copy', ''))).toEqual(['▾docs1', 'b.mdFILE']);
    expect(screen.getByText('3 files')).toBeInTheDocument();
  });

  it('names the links the scan left out, and says nothing without any', () => {
    const { rerender, props } = tree({ skippedLinks: ['.cursor/rules/shared.mdc', '.claude/notes'] });
    expect(screen.getByText('2 links left out')).toBeInTheDocument();
    expect(within(screen.getByRole('list', { name: 'Links left out' })).getAllByRole('listitem').map((item) => item.textContent)).toEqual(['.cursor/rules/shared.mdc', '.claude/notes']);
    rerender(<ContextTree {...props} skippedLinks={[]} />);
    expect(screen.queryByText(/left out/)).toBeNull();
  });

  it.each([
    [true, 'Scanning context files...'],
    [false, 'No AI context files detected in project.'],
  ])('with no files and scanning %s says %s', (scanning, text) => {
    tree({ resources: [], scanning });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('puts only the rows in sight on the page and follows the scrolling', () => {
    const many = Array.from({ length: 2000 }, (_, i) => resource(`f-${String(i).padStart(4, '0')}.md`));
    tree({ resources: many });
    expect(items().length).toBeLessThan(60);
    expect(items()[0]).toHaveTextContent('f-0000.md');
    const body = screen.getByRole('tree');
    body.scrollTop = 1000 * ROW_HEIGHT;
    fireEvent.scroll(body);
    expect(within(body).getByText('f-1000.md')).toBeInTheDocument();
    expect(within(body).queryByText('f-0000.md')).toBeNull();
  });

  it('reaches the end of the window and clamps it to the rows there are', () => {
    expect(windowOf(0, 260, 2000)).toEqual({ start: 0, end: 18, first: 0 });
    expect(windowOf(52, 260, 2000)).toEqual({ start: 0, end: 20, first: 2 });
    expect(windowOf(99_999, 260, 30)).toEqual({ start: 21, end: 30, first: 29 });
  });
});
