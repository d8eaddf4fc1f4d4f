import { Search, TriangleAlert, X, Zap } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { ScannedResource } from '../../api/types';
import { countOf } from '../../lib/plural';
import { EMPTY_EXPANSION, allFolderPaths, buildTree, filterResources, followResources, isFilterActive, splitFileName, typeBadge, visibleRows, type TreeRow } from './tree';

export interface ContextTreeProps {
  resources: ScannedResource[];
  selectedPath: string | null;
  onSelect: (resource: ScannedResource) => void;
  onCopyFolder: (folderPath: string) => void;
  onCopyFile: (relativePath: string) => void;
  scanning: boolean;
  /** What an empty tree says once the scan is done; by default that the project has no context files. */
  emptyText?: string;
  /** Links the scan left out, named below the files. */
  skippedLinks?: string[];
  /** Files in conflict, marked on their rows. */
  conflictPaths?: ReadonlySet<string>;
}

export const NO_FILES_TEXT = 'No AI context files detected in project.';

const rowKey = (row: TreeRow): string => `${row.node.kind}:${row.node.path}`;

/**
 * Rows have one fixed height, so only the rows in sight (and a margin around them) are on
 * the page: a project of thousands of files costs what a screenful costs.
 */
export const ROW_HEIGHT = 26;
const OVERSCAN_ROWS = 8;
/** Rows assumed in sight before the tree has been laid out. */
const UNMEASURED_VIEW_ROWS = 30;

/** The rows to put on the page (start to end, exclusive) and the first row in sight. */
export function windowOf(scrollTop: number, viewportHeight: number, total: number): { start: number; end: number; first: number } {
  const inSight = viewportHeight > 0 ? Math.ceil(viewportHeight / ROW_HEIGHT) : UNMEASURED_VIEW_ROWS;
  const first = Math.min(Math.floor(Math.max(0, scrollTop) / ROW_HEIGHT), Math.max(0, total - 1));
  return { start: Math.max(0, first - OVERSCAN_ROWS), end: Math.min(total, first + inSight + OVERSCAN_ROWS), first };
}

interface RowProps {
  row: TreeRow;
  isSelected: boolean;
  isExpanded: boolean;
  isActive: boolean;
  inConflict: boolean;
  onActivate: (row: TreeRow) => void;
  onCopy: (row: TreeRow) => void;
}

/** A row's Copy acts on its row without toggling or selecting it. */
function RowCopyButton({ title, tabIndex, onCopy }: { title: string; tabIndex: number; onCopy: () => void }) {
  return (
    <button
      type="button"
      className="mq-tree__copy"
      tabIndex={tabIndex}
      title={title}
      onClick={(event) => {
        event.stopPropagation();
        onCopy();
      }}
    >
      Copy
    </button>
  );
}

const TreeRowView = memo(function TreeRowView({ row, isSelected, isExpanded, isActive, inConflict, onActivate, onCopy }: RowProps) {
  const { node, depth } = row;
  const tabIndex = isActive ? 0 : -1;
  const style = { paddingLeft: depth * 14 + 8 };
  if (node.kind === 'folder') {
    return (
      <div
        role="treeitem"
        aria-level={depth + 1}
        aria-expanded={isExpanded}
        tabIndex={tabIndex}
        data-key={rowKey(row)}
        className="mq-tree__row mq-tree__row--folder"
        style={style}
        onClick={() => onActivate(row)}
      >
        <span className="mq-tree__arrow" aria-hidden="true">
          {isExpanded ? '▾' : '▸'}
        </span>
        <span className={`mq-tree__icon mq-tree__folder-icon mq-tree__icon--${isExpanded ? 'folder-open' : 'folder'}`} aria-hidden="true" />
        <span className="mq-tree__name">{node.name}</span>
        <span className="mq-tree__count" title={countOf(node.fileCount, 'file')} aria-label={countOf(node.fileCount, 'file')}>
          {node.fileCount}
        </span>
        <RowCopyButton title={`Copy '${node.path}' folder to project`} tabIndex={tabIndex} onCopy={() => onCopy(row)} />
      </div>
    );
  }
  return (
    <div
      role="treeitem"
      aria-level={depth + 1}
      aria-selected={isSelected}
      tabIndex={tabIndex}
      data-key={rowKey(row)}
      className={['mq-tree__row', 'mq-tree__row--file', isSelected ? 'mq-tree__row--selected' : ''].join(' ')}
      style={style}
      onClick={() => onActivate(row)}
    >
      <span className="mq-tree__icon mq-tree__file-icon mq-tree__icon--file" aria-hidden="true" />
      <FileName name={node.name} path={node.path} />
      {/* Before the type badge, which a row's Copy covers while shown; short of room, only its icon shows. */}
      {inConflict && (
        <span className="mq-pill mq-pill--conflict" title="In conflict: changed on this device and in the store. Resolve it from the conflict notice above">
          <Zap size={9} aria-hidden="true" />
          <span className="mq-pill__text">Conflict</span>
        </span>
      )}
      {node.resource.isOversized && (
        <span className="mq-pill mq-pill--warning" title="Not synced: files over 2 MiB are not synchronised">
          <TriangleAlert size={9} aria-hidden="true" />
          <span className="mq-pill__text">Too large</span>
        </span>
      )}
      <span className={`mq-type-badge mq-type-badge--${typeBadge(node.resource.resourceType).toLowerCase()}`}>{typeBadge(node.resource.resourceType)}</span>
      <RowCopyButton title={`Copy '${node.path}' to Agent Context`} tabIndex={tabIndex} onCopy={() => onCopy(row)} />
    </div>
  );
});

/** The name gets the room before the badges, and is cut in its middle so that its ending shows. */
function FileName({ name, path }: { name: string; path: string }) {
  const [head, tail] = splitFileName(name);
  return (
    <span className="mq-tree__name" title={path}>
      <span className="mq-tree__name-head">{head}</span>
      {tail !== '' && <span className="mq-tree__name-tail">{tail}</span>}
    </span>
  );
}

const NO_LINKS: string[] = [];
const NO_CONFLICTS: ReadonlySet<string> = new Set();

/** A link is never followed, so neither listed nor synced: the tree says which were left out. */
function SkippedLinks({ links }: { links: string[] }) {
  if (links.length === 0) return null;
  return (
    <details className="mq-tree__links">
      <summary>{links.length === 1 ? '1 link left out' : `${links.length} links left out`}</summary>
      <p>Marrowquill never follows a symbolic link: what it points to is not listed or synced. Put the file itself in the project to sync it.</p>
      <ul aria-label="Links left out">
        {links.map((link) => (
          <li key={link}>
            <code>{link}</code>
          </li>
        ))}
      </ul>
    </details>
  );
}

export const ContextTree = memo(function ContextTree({ resources, selectedPath, onSelect, onCopyFolder, onCopyFile, scanning, emptyText = NO_FILES_TEXT, skippedLinks = NO_LINKS, conflictPaths = NO_CONFLICTS }: ContextTreeProps) {
  const [filter, setFilter] = useState('');
  const [expansion, setExpansion] = useState(() => followResources(EMPTY_EXPANSION, resources));
  const [followed, setFollowed] = useState(resources);
  if (followed !== resources) {
    setFollowed(resources);
    setExpansion((state) => followResources(state, resources));
  }
  const [activeKey, setActiveKey] = useState<string | null>(null);
  const [view, setView] = useState({ scrollTop: 0, height: 0 });
  const treeRef = useRef<HTMLDivElement>(null);
  const pendingFocus = useRef<string | null>(null);

  const root = useMemo(() => buildTree(filterResources(resources, filter)), [resources, filter]);
  const forceOpen = filter !== '';
  const rows = useMemo(() => visibleRows(root, expansion.expanded, forceOpen), [root, expansion.expanded, forceOpen]);

  const toggle = useCallback((path: string, open?: boolean) => {
    setExpansion((state) => {
      const expanded = new Set(state.expanded);
      const shouldOpen = open ?? !expanded.has(path);
      if (shouldOpen) expanded.add(path);
      else expanded.delete(path);
      return { ...state, expanded };
    });
  }, []);

  const latest = useRef({ onSelect, onCopyFolder, onCopyFile, toggle });
  latest.current = { onSelect, onCopyFolder, onCopyFile, toggle };

  const activate = useCallback((row: TreeRow) => {
    setActiveKey(rowKey(row));
    if (row.node.kind === 'folder') latest.current.toggle(row.node.path);
    else latest.current.onSelect(row.node.resource);
  }, []);

  const copy = useCallback((row: TreeRow) => {
    if (row.node.kind === 'folder') latest.current.onCopyFolder(row.node.path);
    else latest.current.onCopyFile(row.node.path);
  }, []);

  const keys = useMemo(() => rows.map(rowKey), [rows]);
  const shown = windowOf(view.scrollTop, view.height, rows.length);
  // The row that holds the tree's single tab stop: the last one used, else the selected file,
  // else the first in sight. It is always a row on the page, so Tab reaches the tree wherever it is scrolled.
  const selectedKey = selectedPath !== null ? `file:${selectedPath}` : null;
  const onPage = (key: string | null) => {
    if (key === null) return false;
    const index = keys.indexOf(key);
    return index >= shown.start && index < shown.end;
  };
  const tabStop = onPage(activeKey) ? activeKey : onPage(selectedKey) ? selectedKey : (keys[shown.first] ?? null);

  const measure = useCallback(() => {
    const body = treeRef.current;
    if (!body) return;
    setView((current) => (current.scrollTop === body.scrollTop && current.height === body.clientHeight ? current : { scrollTop: body.scrollTop, height: body.clientHeight }));
  }, []);

  useLayoutEffect(() => {
    measure();
    const body = treeRef.current;
    if (!body || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(body);
    return () => observer.disconnect();
  }, [measure]);

  /** Scrolls the tree just enough for the row at this position to be in sight. */
  const revealRow = useCallback(
    (index: number) => {
      const body = treeRef.current;
      if (!body || index < 0) return;
      const top = index * ROW_HEIGHT;
      const height = body.clientHeight || UNMEASURED_VIEW_ROWS * ROW_HEIGHT;
      if (top < body.scrollTop) body.scrollTop = top;
      else if (top + ROW_HEIGHT > body.scrollTop + height) body.scrollTop = top + ROW_HEIGHT - height;
      measure();
    },
    [measure],
  );

  // A file selected from elsewhere (a copy, a rescan) is scrolled into sight.
  useEffect(() => {
    if (selectedPath !== null) revealRow(keys.indexOf(`file:${selectedPath}`));
    // Only a change of selection moves the tree; the user's own scrolling stays otherwise.
  }, [selectedPath]);

  useLayoutEffect(() => {
    const key = pendingFocus.current;
    if (key === null) return;
    pendingFocus.current = null;
    treeRef.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`)?.focus();
  });

  // Entering the explorer puts the focus on the tree, at its tab stop (the selected file): the
  // control that led here has gone and left the focus on the page's body. Focus the user has
  // put somewhere meanwhile stays there.
  const entered = useRef(false);
  useEffect(() => {
    if (entered.current || tabStop === null) return;
    entered.current = true;
    const current = document.activeElement;
    if (current !== null && current !== document.body) return;
    treeRef.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(tabStop)}"]`)?.focus();
  }, [tabStop]);

  const focusRow = (key: string) => {
    pendingFocus.current = key;
    setActiveKey(key);
    revealRow(keys.indexOf(key));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if ((event.target as HTMLElement).getAttribute('role') !== 'treeitem') return;
    const index = tabStop === null ? -1 : keys.indexOf(tabStop);
    const row = rows[index];
    if (!row) return;
    const moves: Record<string, () => void> = {
      ArrowDown: () => index < keys.length - 1 && focusRow(keys[index + 1]),
      ArrowUp: () => index > 0 && focusRow(keys[index - 1]),
      Home: () => focusRow(keys[0]),
      End: () => focusRow(keys[keys.length - 1]),
      ArrowRight: () => row.node.kind === 'folder' && toggle(row.node.path, true),
      ArrowLeft: () => row.node.kind === 'folder' && toggle(row.node.path, false),
      Enter: () => activate(row),
      ' ': () => activate(row),
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    move();
  };

  const filterActive = isFilterActive(filter);
  return (
    <nav className="mq-tree" aria-label="Managed Context">
      <div className="mq-tree__header">
        <h2 className="mq-tree__title">Managed Context</h2>
        <span className="mq-tree__total">{countOf(resources.length, 'file')}</span>
      </div>
      <div className="mq-tree__filter">
        <Search size={13} className="mq-muted" aria-hidden="true" />
        <input type="text" aria-label="Filter files" placeholder="Filter files (e.g. .md, skills)..." value={filter} onChange={(event) => setFilter(event.target.value)} />
        {filter !== '' && (
          <button type="button" className="mq-tree__clear" aria-label="Clear filter" title="Clear filter" onClick={() => setFilter('')}>
            <X size={12} aria-hidden="true" />
          </button>
        )}
      </div>
      <div className="mq-tree__buttons">
        <button type="button" className="mq-tree__button" title="Expand all folders" onClick={() => setExpansion((state) => ({ ...state, expanded: new Set(allFolderPaths(root)) }))}>
          Expand All
        </button>
        <button type="button" className="mq-tree__button" title="Collapse all folders" onClick={() => setExpansion((state) => ({ ...state, expanded: new Set() }))}>
          Collapse All
        </button>
      </div>
      <div className="mq-tree__body" role="tree" aria-label="Context files" ref={treeRef} onKeyDown={onKeyDown} onScroll={measure} data-filtered={filterActive || undefined}>
        {resources.length === 0 ? (
          <p className="mq-tree__empty">{scanning ? 'Scanning context files...' : emptyText}</p>
        ) : (
          <div style={{ height: rows.length * ROW_HEIGHT, paddingTop: shown.start * ROW_HEIGHT, boxSizing: 'border-box' }}>
            {rows.slice(shown.start, shown.end).map((row, offset) => {
              const key = keys[shown.start + offset];
              return (
                <TreeRowView
                  key={key}
                  row={row}
                  isSelected={row.node.kind === 'file' && row.node.path === selectedPath}
                  isExpanded={row.node.kind === 'folder' && (forceOpen || expansion.expanded.has(row.node.path))}
                  isActive={key === tabStop}
                  inConflict={row.node.kind === 'file' && conflictPaths.has(row.node.path)}
                  onActivate={activate}
                  onCopy={copy}
                />
              );
            })}
          </div>
        )}
        <div className="mq-tree__tail" aria-hidden="true" />
      </div>
      <SkippedLinks links={skippedLinks} />
    </nav>
  );
});
