import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { ContextFileContent } from '../../api/types';
import { fileContent, resource, selectText } from '../../test/kit';
import { ContextFileViewer, REVEAL_INITIAL, REVEAL_STEP, itemOfMatch, type ContextFileViewerProps } from './ContextFileViewer';

function viewer(path: string, text: string, overrides: Partial<ContextFileViewerProps> = {}) {
  const props: ContextFileViewerProps = {
    resource: resource(path),
    content: fileContent(path, text),
    loading: false,
    error: null,
    dirty: false,
    editText: text,
    onEdit: vi.fn(),
    onSave: vi.fn(),
    onDiscard: vi.fn(),
    saving: false,
    onReveal: vi.fn(),
    onCopyToContext: vi.fn(),
    onCopySelection: vi.fn(),
    ...overrides,
  };
  return { props, ...render(<ContextFileViewer {...props} />) };
}

/** The viewer with the explorer's edit rule: dirty while the buffer differs from the saved text. */
function EditableViewer({ path, text, onSave }: { path: string; text: string; onSave: () => void }) {
  const [buffer, setBuffer] = useState(text);
  return (
    <ContextFileViewer
      resource={resource(path)}
      content={fileContent(path, text)}
      loading={false}
      error={null}
      dirty={buffer !== text}
      editText={buffer}
      onEdit={setBuffer}
      onSave={onSave}
      onDiscard={() => setBuffer(text)}
      saving={false}
      onReveal={() => undefined}
      onCopyToContext={() => undefined}
      onCopySelection={() => undefined}
    />
  );
}

const pressed = () => screen.getAllByRole('button', { pressed: true }).map((button) => button.textContent?.trim());
const modeNames = () =>
  within(screen.getByRole('group', { name: 'View mode' }))
    .getAllByRole('button')
    .map((button) => button.textContent?.trim());

describe('viewer modes', () => {
  it.each([
    ['notes.mdc', 'Preview', ['Preview', 'Source', 'Edit']],
    ['guide.markdown', 'Preview', ['Preview', 'Source', 'Edit']],
    ['notes.txt', 'Source', ['Source', 'Edit']],
    ['NOTES.MD', 'Source', ['Source', 'Edit']],
  ])('%s opens in %s', (path, mode, offered) => {
    viewer(path, '# Title');
    expect(pressed()).toEqual([mode]);
    expect(modeNames()).toEqual(offered);
  });

  it('starts afresh in the default mode with an empty search when another file is selected', () => {
    const { props, rerender } = viewer('a.md', 'alpha');
    fireEvent.click(screen.getByRole('button', { name: 'Source' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Search within this file' }), { target: { value: 'al' } });
    rerender(<ContextFileViewer {...props} resource={resource('b.md')} content={fileContent('b.md', 'beta')} />);
    expect(pressed()).toEqual(['Preview']);
    expect(screen.getByRole('textbox', { name: 'Search within this file' })).toHaveValue('');
  });

  it('keeps the unsaved mark and shows the saved text when leaving Edit for Source', () => {
    render(<EditableViewer path="a.md" text="saved text" onSave={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'File contents' }), { target: { value: 'typed text' } });
    expect(screen.getByText('● Unsaved Changes')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Source' }));
    expect(screen.getByText('● Unsaved Changes')).toBeInTheDocument();
    expect(screen.getByText('saved text')).toBeInTheDocument();
    expect(screen.queryByText('typed text')).toBeNull();
  });

  it('numbers the lines of the editor and of the source view', () => {
    viewer('a.txt', 'one\ntwo\nthree');
    expect(screen.getAllByRole('row').map((row) => row.textContent)).toEqual(['1one', '2two', '3three']);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(document.querySelector('.mq-editor__gutter')?.textContent).toBe('1\n2\n3');
  });
});

describe('viewer panels', () => {
  const big = (content: Partial<ContextFileContent>) => ({ content: fileContent('big.md', 'x', { isOversized: true, sizeBytes: 3_565_158, contentHash: 'ab12', ...content }) });

  it('warns about an oversized file without mode switch or search; Copy File is off, Copy Selection on', () => {
    viewer('big.md', 'x', big({}));
    expect(screen.getByRole('heading', { name: 'Large File Warning (> 2 MiB)' })).toBeInTheDocument();
    expect(screen.getByText(/This file is 3.4 MiB, exceeding the 2 MiB text preview threshold/)).toBeInTheDocument();
    expect(screen.getByText('ab12')).toBeInTheDocument();
    expect(screen.queryByRole('group', { name: 'View mode' })).toBeNull();
    expect(screen.queryByRole('search')).toBeNull();
    expect(screen.getByRole('button', { name: 'Copy File' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Copy Selection' })).toBeEnabled();
  });

  it('shows a binary file as unsupported', () => {
    viewer('logo.png', '', { resource: resource('logo.png', { isBinary: true }) });
    expect(screen.getByRole('heading', { name: 'Unsupported Format (Binary Data)' })).toBeInTheDocument();
    expect(screen.queryByRole('group', { name: 'View mode' })).toBeNull();
  });

  it.each([
    [{ loading: true }, 'Loading file contents safely...'],
    [{ error: 'Context file not found' }, 'Unable to Display File'],
    [{ resource: null }, 'Select a context file'],
  ])('%j shows %s', (overrides, text) => {
    viewer('a.md', 'x', overrides as Partial<ContextFileViewerProps>);
    expect(screen.getByText(text)).toBeInTheDocument();
  });
});

describe('viewer search', () => {
  it('steps through three matches with Enter and Shift+Enter, wrapping both ways', () => {
    viewer('a.txt', 'ab\nab\nab');
    const field = screen.getByRole('textbox', { name: 'Search within this file' });
    fireEvent.change(field, { target: { value: 'AB' } });
    expect(screen.getByText('1 of 3 matches')).toBeInTheDocument();
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByText('1 of 3 matches')).toBeInTheDocument();
    fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(screen.getByText('3 of 3 matches')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Previous match' }));
    expect(screen.getByText('2 of 3 matches')).toBeInTheDocument();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(field).toHaveValue('');
  });

  it('shows 0 matches with the stepping buttons off', () => {
    viewer('a.txt', 'text');
    fireEvent.change(screen.getByRole('textbox', { name: 'Search within this file' }), { target: { value: 'zz' } });
    expect(screen.getByText('0 matches')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Next match' })).toBeDisabled();
  });

  it('marks the current match 60 ms after a change', () => {
    vi.useFakeTimers();
    viewer('a.txt', 'ab\nab\nab');
    fireEvent.change(screen.getByRole('textbox', { name: 'Search within this file' }), { target: { value: 'ab' } });
    fireEvent.click(screen.getByRole('button', { name: 'Next match' }));
    const active = () => [...document.querySelectorAll('mark')].findIndex((mark) => mark.classList.contains('mq-search-hit--active'));
    act(() => void vi.advanceTimersByTime(59));
    expect(active()).toBe(-1);
    act(() => void vi.advanceTimersByTime(1));
    expect(active()).toBe(1);
  });
});

describe('viewer on long files', () => {
  const long = Array.from({ length: 260 }, (_, i) => (i === 240 ? 'needle here' : `line ${i + 1}`)).join('\n');

  it('puts the first lines on the page, more on scrolling near the end, and always the current match', () => {
    viewer('long.txt', long);
    expect(screen.getAllByRole('row')).toHaveLength(REVEAL_INITIAL);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search within this file' }), { target: { value: 'needle' } });
    expect(screen.getByText('needle')).toBeInTheDocument();
    expect(screen.getAllByRole('row')).toHaveLength(241);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search within this file' }), { target: { value: '' } });
    const body = document.querySelector('.mq-viewer__body') as HTMLElement;
    fireEvent.scroll(body);
    expect(screen.getAllByRole('row')).toHaveLength(Math.min(260, REVEAL_INITIAL + REVEAL_STEP));
  }, 60_000);

  it('finds the item of the n-th match across items', () => {
    expect(itemOfMatch(['a', 'x', 'aa', 'a'], 'a', 0)).toBe(0);
    expect(itemOfMatch(['a', 'x', 'aa', 'a'], 'a', 2)).toBe(2);
    expect(itemOfMatch(['a', 'x', 'aa', 'a'], 'a', 9)).toBe(3);
    expect(itemOfMatch(['a'], '  ', 0)).toBe(-1);
  });
});

describe('viewer actions', () => {
  it('saves on Ctrl+S or Cmd+S only in Edit mode with unsaved text', () => {
    const onSave = vi.fn();
    render(<EditableViewer path="a.md" text="saved" onSave={onSave} />);
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.change(screen.getByRole('textbox', { name: 'File contents' }), { target: { value: 'new' } });
    fireEvent.keyDown(window, { key: 'S', ctrlKey: true });
    expect(onSave).not.toHaveBeenCalled();
    const press = new KeyboardEvent('keydown', { key: 's', metaKey: true, cancelable: true });
    window.dispatchEvent(press);
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(press.defaultPrevented).toBe(true);
  });

  it('hands the window selection to Copy Selection, and nothing when it is empty', () => {
    const { props } = viewer('a.md', 'some text');
    selectText('');
    fireEvent.click(screen.getByRole('button', { name: 'Copy Selection' }));
    expect(props.onCopySelection).not.toHaveBeenCalled();
    selectText('some');
    fireEvent.click(screen.getByRole('button', { name: 'Copy Selection' }));
    expect(props.onCopySelection).toHaveBeenCalledWith('some');
    fireEvent.click(screen.getByRole('button', { name: 'Reveal' }));
    expect(props.onReveal).toHaveBeenCalledWith('a.md');
  });

  it('offers Save and Discard only while editing, enabled only while dirty', () => {
    const { props } = viewer('a.md', 'x', { dirty: true });
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect(props.onDiscard).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled();
  });
});

