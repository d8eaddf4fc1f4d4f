import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ContextFileInsight } from '../../api/types';
import { fileContent, resource, selectText } from '../../test/kit';
import { ContextInspectorPanel, type ContextInspectorPanelProps } from './ContextInspectorPanel';

const INSIGHT: ContextFileInsight = {
  relativePath: '.cursor/rules/style.mdc',
  fileType: 'rule',
  convention: 'Cursor rule (.mdc)',
  scope: 'fileScoped',
  purpose: 'House style',
  triggers: ['on edit'],
  globs: ['src/**/*.ts'],
  isExplicitConfig: true,
  heuristics: [],
  headings: [],
  stats: { lineCount: 12, charCount: 340 },
  relatedFiles: [],
};

function inspector(overrides: Partial<ContextInspectorPanelProps> = {}) {
  const props: ContextInspectorPanelProps = {
    projectId: 'p1',
    resource: resource('.cursor/rules/style.mdc', { sizeBytes: 1536, canonicalPath: '' }),
    content: fileContent('.cursor/rules/style.mdc', 'whole file'),
    insight: INSIGHT,
    insightLoading: false,
    localPath: '/code/app',
    onReveal: vi.fn(),
    onUntrack: vi.fn(),
    onDelete: vi.fn(),
    onCopyToContext: vi.fn(),
    onCopySelection: vi.fn(),
    ...overrides,
  };
  render(<ContextInspectorPanel {...props} />);
  return props;
}

describe('inspector', () => {
  it('passes the whole file to "Copy Selection to Context" when nothing is selected', () => {
    selectText('');
    const props = inspector();
    fireEvent.click(screen.getByRole('button', { name: 'Copy Selection to Context' }));
    expect(props.onCopySelection).toHaveBeenCalledWith('whole file');
    selectText('file');
    fireEvent.click(screen.getByRole('button', { name: 'Copy Selection to Context' }));
    expect(props.onCopySelection).toHaveBeenLastCalledWith('file');
  });

  it('shows counts from the file content, the size in both units, and an absolute path built from the folder', () => {
    inspector({ content: null });
    expect(screen.getByText('12 lines')).toBeInTheDocument();
    expect(screen.getByText('340 chars')).toBeInTheDocument();
    expect(screen.getByText('1.5 KiB (1,536 bytes)')).toBeInTheDocument();
    expect(screen.getByText('/code/app/.cursor/rules/style.mdc')).toBeInTheDocument();
    expect(screen.getByText('RULE')).toBeInTheDocument();
  });

  it('shows the explicit configuration with its globs and triggers', () => {
    inspector();
    expect(screen.getByText('Explicit Configuration')).toBeInTheDocument();
    expect(screen.getByText('Verified')).toBeInTheDocument();
    expect(screen.getByText('src/**/*.ts')).toBeInTheDocument();
    expect(screen.getByText('on edit')).toBeInTheDocument();
    expect(screen.getByText('File-scoped')).toBeInTheDocument();
    expect(screen.queryByText('Inferred Heuristics')).toBeNull();
  });

  it('shows inferred heuristics for a configuration that is not explicit, and nothing for a generic one', () => {
    inspector({ insight: { ...INSIGHT, isExplicitConfig: false, heuristics: ['Has front matter'] } });
    expect(screen.getByText('Inferred Heuristics')).toBeInTheDocument();
    expect(screen.getByText('• Has front matter')).toBeInTheDocument();
  });

  it('leaves out the insight section for a generic insight, and says when it is analysing', () => {
    inspector({ insight: { ...INSIGHT, fileType: 'genericContext', scope: 'unspecified', convention: 'Generic', isExplicitConfig: false } });
    expect(screen.queryByRole('region', { name: 'Insight' })).toBeNull();
    cleanup();
    inspector({ insightLoading: true });
    expect(screen.getByText('Analyzing rule & triggers...')).toBeInTheDocument();
  });

  // Fault: a file the sync state does not list read "Synced".
  it('reads "Not yet synced" for a file the sync state does not list', () => {
    inspector();
    expect(screen.getByText('Not yet synced')).toBeInTheDocument();
    expect(screen.queryByText('Synced')).toBeNull();
  });

  // Fault: a file over the limit read "0 chars", and a count of one read "1 lines".
  it('says a file is too large to show instead of counting nothing, and counts one line as one', () => {
    inspector({ resource: resource('AGENTS.md', { sizeBytes: 3 * 1024 * 1024, isOversized: true }), content: null, insight: null });
    expect(screen.getByText('Too large to show (3.0 MiB)')).toBeInTheDocument();
    expect(screen.queryByText(/chars?$/)).toBeNull();
    cleanup();
    inspector({ insight: { ...INSIGHT, stats: { lineCount: 1, charCount: 1 } }, content: null });
    expect(screen.getByText('1 line')).toBeInTheDocument();
    expect(screen.getByText('1 char')).toBeInTheDocument();
  });

  it('marks the copied path for 2 seconds', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    inspector();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy absolute path' }));
    });
    expect(writeText).toHaveBeenCalledWith('/code/app/.cursor/rules/style.mdc');
    const button = screen.getByRole('button', { name: 'Copy absolute path' });
    expect(button.querySelector('.lucide-check')).not.toBeNull();
    act(() => void vi.advanceTimersByTime(2000));
    expect(button.querySelector('.lucide-check')).toBeNull();
  });

  it('offers untrack and delete for the file, and a hint without a file', () => {
    const props = inspector();
    fireEvent.click(screen.getByRole('button', { name: 'Remove from Marrowquill' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete from Project' }));
    expect(props.onUntrack).toHaveBeenCalledWith('.cursor/rules/style.mdc');
    expect(props.onDelete).toHaveBeenCalledWith('.cursor/rules/style.mdc');
    cleanup();
    inspector({ resource: null });
    expect(screen.getByText('Select a file to inspect rule insights and metadata')).toBeInTheDocument();
  });
});
