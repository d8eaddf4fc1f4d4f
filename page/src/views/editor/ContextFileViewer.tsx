import { AlertTriangle, ChevronDown, ChevronUp, Copy, FileText, FolderOpen, Pencil, Save, Search, TextSelect, Undo2, X } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { ContextFileContent, ScannedResource } from '../../api/types';
import { Button } from '../../components/Button';
import { formatSize } from '../../lib/sizes';
import { Highlighted, MarkdownPreview, parseMarkdown, searchableText, type MarkdownBlock } from './markdown';
import { countMatches, isSearchActive, matchCounter, nextMatch, previousMatch } from './search';
import './editor.css';

export type ViewerMode = 'rendered' | 'source' | 'edit';

/** Markdown by its ending, case-sensitive: NOTES.MD is not Markdown. */
export function isMarkdownPath(path: string): boolean {
  return path.endsWith('.md') || path.endsWith('.markdown') || path.endsWith('.mdc');
}

export function defaultMode(path: string): ViewerMode {
  return isMarkdownPath(path) ? 'rendered' : 'source';
}

export function shownLines(text: string): string[] {
  return text === '' ? [] : text.split('\n');
}

/** The 60 ms pause lets the marked pieces of a new search reach the screen before one is chosen. */
export const ACTIVE_MATCH_DELAY_MS = 60;

/**
 * A long file goes on the page in steps: the first lines (or Markdown blocks) at once, the
 * next ones as the reader scrolls near the end, and always as far as the current match.
 */
export const REVEAL_INITIAL = 200;
export const REVEAL_STEP = 400;
const REVEAL_MARGIN_PX = 1200;

/** The position of the item holding the index-th match, counting matches item by item. */
export function itemOfMatch(texts: string[], query: string, index: number): number {
  if (!isSearchActive(query)) return -1;
  let seen = 0;
  let last = -1;
  for (let i = 0; i < texts.length; i += 1) {
    const count = countMatches(texts[i], query);
    if (count === 0) continue;
    last = i;
    seen += count;
    if (seen > index) return i;
  }
  return last;
}

export interface ContextFileViewerProps {
  resource: ScannedResource | null;
  content: ContextFileContent | null;
  loading: boolean;
  error: string | null;
  dirty: boolean;
  editText?: string | null;
  onEdit: (text: string) => void;
  onSave: () => void;
  onDiscard: () => void;
  saving: boolean;
  onReveal: (relativePath: string) => void;
  onCopyToContext: () => void;
  onCopySelection: (text: string) => void;
}

function windowSelection(): string {
  return window.getSelection?.()?.toString() ?? '';
}

const SourceView = memo(function SourceView({ lines, query, limit }: { lines: string[]; query: string; limit: number }) {
  return (
    <table className="mq-source">
      <tbody>
        {lines.slice(0, limit).map((line, index) => (
          <tr key={index}>
            <td className="mq-source__number">{index + 1}</td>
            <td className="mq-source__line">
              <Highlighted text={line} query={query} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
});

function EditorBody({ text, onEdit }: { text: string; onEdit: (text: string) => void }) {
  const lineCount = shownLines(text).length;
  const gutter = useMemo(() => Array.from({ length: lineCount }, (_, index) => index + 1).join('\n'), [lineCount]);
  return (
    <div className="mq-editor">
      <pre className="mq-editor__gutter" aria-hidden="true">
        {gutter}
      </pre>
      <textarea
        className="mq-editor__area"
        aria-label="File contents"
        value={text}
        placeholder="Edit context file..."
        spellCheck={false}
        // The editor shows when the user asks for it (Edit): typing starts at once.
        autoFocus
        wrap="off"
        rows={Math.max(lineCount, 1)}
        onChange={(event) => onEdit(event.target.value)}
      />
    </div>
  );
}

function Placeholder() {
  return (
    <section className="mq-viewer mq-viewer--empty" aria-label="File viewer">
      <FileText size={40} className="mq-muted" aria-hidden="true" />
      <h3>Select a context file</h3>
      <p className="mq-muted">Choose an AI rule, prompt, skill, or configuration from the explorer tree to view its contents.</p>
    </section>
  );
}

export function ContextFileViewer(props: ContextFileViewerProps) {
  if (!props.resource) return <Placeholder />;
  return <FileViewer {...props} resource={props.resource} />;
}

function FileViewer(props: ContextFileViewerProps & { resource: ScannedResource }) {
  const { resource, content, loading, error, dirty, editText, saving } = props;
  const path = resource.relativePath;
  const markdown = isMarkdownPath(path);
  const [mode, setMode] = useState<ViewerMode>(() => defaultMode(path));
  const [query, setQuery] = useState('');
  const [index, setIndex] = useState(0);
  // Another file (or the same path turning into or out of Markdown) starts afresh.
  const [revealed, setRevealed] = useState(REVEAL_INITIAL);
  const [shownFor, setShownFor] = useState({ path, markdown });
  if (shownFor.path !== path || shownFor.markdown !== markdown) {
    setShownFor({ path, markdown });
    setMode(defaultMode(path));
    setQuery('');
    setIndex(0);
    setRevealed(REVEAL_INITIAL);
  }

  const saved = content?.content ?? '';
  const shown = mode === 'edit' ? (editText ?? saved) : saved;
  const oversized = content?.isOversized === true;
  const binary = resource.isBinary || content?.isBinary === true;
  const canSwitch = !oversized && !resource.isBinary;
  const total = useMemo(() => countMatches(saved, query), [saved, query]);
  const bodyRef = useRef<HTMLDivElement>(null);
  const rendered = mode === 'rendered' && markdown;
  const blocks = useMemo(() => (rendered ? parseMarkdown(saved) : []), [rendered, saved]);
  const lines = useMemo(() => (mode === 'edit' ? [] : shownLines(shown)), [mode, shown]);
  const searchTexts = useMemo(() => (rendered ? blocks.map(searchableText) : lines), [rendered, blocks, lines]);
  const matchItem = useMemo(() => itemOfMatch(searchTexts, query, index), [searchTexts, query, index]);
  const itemCount = rendered ? blocks.length : lines.length;
  // Lines brought on the page for a match stay there, so clearing the search moves nothing.
  if (matchItem + 1 > revealed) setRevealed(matchItem + 1);
  const limit = Math.max(revealed, matchItem + 1);

  const changeMode = (next: ViewerMode) => {
    setMode(next);
    setIndex(0);
    setRevealed(REVEAL_INITIAL);
  };
  const onBodyScroll = () => {
    const body = bodyRef.current;
    if (!body || limit >= itemCount) return;
    if (body.scrollTop + body.clientHeight >= body.scrollHeight - REVEAL_MARGIN_PX) setRevealed(limit + REVEAL_STEP);
  };
  const changeQuery = (next: string) => {
    setQuery(next);
    setIndex(0);
  };

  // Keyboard save: Ctrl+S saves unsaved text in Edit mode. While a file is shown the key is the
  // viewer's wherever the focus is: it is taken before the window's own shortcut keys see it
  // (capture), so the shell neither answers it as well nor says a file must be open.
  const latest = useRef({ mode, dirty, onSave: props.onSave });
  latest.current = { mode, dirty, onSave: props.onSave };
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key !== 's') return;
      const { mode: current, dirty: unsaved, onSave } = latest.current;
      event.preventDefault();
      if (current === 'edit' && unsaved) onSave();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  useEffect(() => {
    if (!isSearchActive(query)) return undefined;
    const timer = setTimeout(() => markActiveMatch(bodyRef.current, index), ACTIVE_MATCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [index, query, mode]);

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      setIndex((current) => (event.shiftKey ? previousMatch(current, total) : nextMatch(current, total)));
    } else if (event.key === 'Escape') {
      event.preventDefault();
      changeQuery('');
    }
  };

  const showSearch = mode !== 'edit' && !error && !oversized && !resource.isBinary;
  const name = path.split('/').pop() ?? path;

  return (
    <section className="mq-viewer" aria-label="File viewer">
      <header className="mq-viewer__header">
        <div className="mq-viewer__title">
          <h2 className="mq-viewer__name">{name}</h2>
          <span className="mq-viewer__path" title={path}>
            {path}
          </span>
          {dirty && <span className="mq-viewer__unsaved">● Unsaved Changes</span>}
        </div>
        <div className="mq-viewer__actions">
          {canSwitch && (
            <div className="mq-segmented" role="group" aria-label="View mode">
              {markdown && (
                <button type="button" className="mq-segmented__item" aria-pressed={mode === 'rendered'} onClick={() => changeMode('rendered')}>
                  Preview
                </button>
              )}
              <button type="button" className="mq-segmented__item" aria-pressed={mode === 'source'} onClick={() => changeMode('source')}>
                Source
              </button>
              <button type="button" className="mq-segmented__item" aria-pressed={mode === 'edit'} onClick={() => changeMode('edit')}>
                <Pencil size={12} aria-hidden="true" /> Edit
              </button>
            </div>
          )}
          {mode === 'edit' ? (
            <>
              <Button
                size="sm"
                variant="primary"
                leftIcon={<Save size={14} aria-hidden="true" />}
                title="Save changes (Ctrl+S)"
                disabled={!dirty}
                isLoading={saving}
                loadingText="Saving..."
                onClick={props.onSave}
              >
                <span className="mq-btn__text">Save</span>
              </Button>
              <Button size="sm" leftIcon={<Undo2 size={14} aria-hidden="true" />} title="Discard unsaved changes" disabled={!dirty} onClick={props.onDiscard}>
                <span className="mq-btn__text">Discard</span>
              </Button>
            </>
          ) : (
            <>
              <Button
                size="sm"
                leftIcon={<Copy size={14} aria-hidden="true" />}
                title="Copy full file contents to clipboard"
                disabled={!content?.content || oversized}
                onClick={props.onCopyToContext}
              >
                <span className="mq-btn__text">Copy File</span>
              </Button>
              <Button
                size="sm"
                leftIcon={<TextSelect size={14} aria-hidden="true" />}
                title="Copy highlighted text to clipboard"
                disabled={!content?.content}
                onClick={() => {
                  const selection = windowSelection();
                  if (selection !== '') props.onCopySelection(selection);
                }}
              >
                <span className="mq-btn__text">Copy Selection</span>
              </Button>
              <Button size="sm" leftIcon={<FolderOpen size={14} aria-hidden="true" />} title="Reveal in the file manager" onClick={() => props.onReveal(path)}>
                <span className="mq-btn__text">Reveal</span>
              </Button>
            </>
          )}
        </div>
      </header>
      {showSearch && (
        <div className="mq-search" role="search">
          <Search size={14} className="mq-muted" aria-hidden="true" />
          <input
            className="mq-search__input"
            type="text"
            aria-label="Search within this file"
            placeholder="Search within this file (Enter for next, Shift+Enter for prev)..."
            value={query}
            onChange={(event) => changeQuery(event.target.value)}
            onKeyDown={onSearchKey}
          />
          {query !== '' && (
            <>
              <span className="mq-search__counter" aria-live="polite">
                {matchCounter(index, total)}
              </span>
              <Button size="xs" variant="ghost" iconOnly icon={<ChevronUp size={14} />} title="Previous match (Shift+Enter)" aria-label="Previous match" disabled={total === 0} onClick={() => setIndex((current) => previousMatch(current, total))} />
              <Button size="xs" variant="ghost" iconOnly icon={<ChevronDown size={14} />} title="Next match (Enter)" aria-label="Next match" disabled={total === 0} onClick={() => setIndex((current) => nextMatch(current, total))} />
              <Button size="xs" variant="ghost" iconOnly icon={<X size={14} />} title="Clear search (Esc)" aria-label="Clear search" onClick={() => changeQuery('')} />
            </>
          )}
        </div>
      )}
      <div className="mq-viewer__body" ref={bodyRef} onScroll={onBodyScroll}>
        <ViewerBody {...props} mode={mode} shown={shown} blocks={blocks} lines={lines} limit={limit} query={query} oversized={oversized} binary={binary} markdown={markdown} loading={loading} />
      </div>
    </section>
  );
}

interface BodyProps extends ContextFileViewerProps {
  mode: ViewerMode;
  shown: string;
  blocks: MarkdownBlock[];
  lines: string[];
  limit: number;
  query: string;
  oversized: boolean;
  binary: boolean;
  markdown: boolean;
}

function ViewerBody({ mode, shown, blocks, lines, limit, query, oversized, binary, markdown, loading, error, content, onEdit }: BodyProps) {
  if (loading) {
    return (
      <div className="mq-viewer__notice">
        <span className="mq-spinner" aria-hidden="true" /> Loading file contents safely...
      </div>
    );
  }
  if (error) {
    return (
      <div className="mq-viewer__panel" role="alert">
        <AlertTriangle size={28} className="mq-text-danger" aria-hidden="true" />
        <h3>Unable to Display File</h3>
        <p className="mq-viewer__panel-text">{error}</p>
      </div>
    );
  }
  if (oversized) {
    return (
      <div className="mq-viewer__panel mq-viewer__panel--warning">
        <AlertTriangle size={28} className="mq-text-warning" aria-hidden="true" />
        <h3>Large File Warning (&gt; 2 MiB)</h3>
        <p className="mq-viewer__panel-text">
          This file is {formatSize(content?.sizeBytes ?? 0)}, exceeding the 2 MiB text preview threshold. Preview is disabled to maintain system responsiveness.
        </p>
        <p className="mq-viewer__panel-text">
          SHA-256 Hash: <code className="mq-code">{content?.contentHash ?? ''}</code>
        </p>
      </div>
    );
  }
  if (binary) {
    return (
      <div className="mq-viewer__panel">
        <FileText size={28} className="mq-muted" aria-hidden="true" />
        <h3>Unsupported Format (Binary Data)</h3>
        <p className="mq-viewer__panel-text">Binary files cannot be displayed in the text viewer. Use &quot;Reveal in File Manager&quot; to inspect this file externally.</p>
      </div>
    );
  }
  if (mode === 'edit') return <EditorBody text={shown} onEdit={onEdit} />;
  if (mode === 'rendered' && markdown) return <MarkdownPreview blocks={blocks} query={query} limit={limit} />;
  return <SourceView lines={lines} query={query} limit={limit} />;
}

/** Marks the index-th match on screen (clamped) as the active one and centres it in the body. */
function markActiveMatch(body: HTMLElement | null, index: number): void {
  if (!body) return;
  const marks = body.querySelectorAll<HTMLElement>('mark.mq-search-hit');
  if (marks.length === 0) return;
  const active = Math.min(Math.max(index, 0), marks.length - 1);
  marks.forEach((mark, position) => mark.classList.toggle('mq-search-hit--active', position === active));
  const target = marks[active];
  const offset = target.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop;
  const top = Math.max(0, offset - body.clientHeight / 2 + target.offsetHeight / 2);
  if (typeof body.scrollTo === 'function') body.scrollTo({ top, behavior: 'smooth' });
  else body.scrollTop = top;
}
