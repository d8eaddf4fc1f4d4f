import { PanelLeftClose, PanelLeftOpen, Pin, PinOff, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { tabbableIn, useFocusTrap } from '../components/FocusTrap';
import type { NavEntry, ViewKey } from './nav';

export interface SidebarNavProps {
  appName: string;
  version: string;
  entries: NavEntry[];
  activeView: ViewKey;
  onSelectView: (key: ViewKey) => void;
  isPinned: boolean;
  isCollapsed: boolean;
  isDrawerOpen: boolean;
  onTogglePin: () => void;
  onToggleCollapse: () => void;
  onCloseDrawer: () => void;
}

function SidebarContent({ appName, version, entries, activeView, onSelectView, isPinned, isCollapsed, onTogglePin, onToggleCollapse, onCloseDrawer }: SidebarNavProps) {
  const mini = isPinned && isCollapsed;
  return (
    <>
      <div className="mq-sidebar__top">
        <img src="/marrowquill-logo.png" alt="Marrowquill logo" className="mq-brand__logo" title={mini ? `${appName} v${version}` : undefined} />
        {!mini && (
          <span className="mq-sidebar__title">
            <span className="mq-sidebar__name">{appName}</span>
            <span className="mq-sidebar__version">v{version}</span>
          </span>
        )}
        <button
          type="button"
          className="mq-icon-button"
          aria-label={isPinned ? 'Unpin sidebar' : 'Pin sidebar'}
          title={isPinned ? 'Unpin sidebar (switch to floating drawer)' : 'Pin sidebar to layout'}
          onClick={onTogglePin}
        >
          {isPinned ? <PinOff size={14} aria-hidden="true" /> : <Pin size={14} aria-hidden="true" />}
        </button>
        {isPinned && !mini && (
          <button type="button" className="mq-icon-button" aria-label="Collapse sidebar" title="Collapse sidebar" onClick={onToggleCollapse}>
            <PanelLeftClose size={14} aria-hidden="true" />
          </button>
        )}
        {isPinned && mini && (
          <button type="button" className="mq-icon-button" aria-label="Expand sidebar" title="Expand sidebar" onClick={onToggleCollapse}>
            <PanelLeftOpen size={14} aria-hidden="true" />
          </button>
        )}
        {!isPinned && (
          <button type="button" className="mq-icon-button" aria-label="Close sidebar drawer" title="Close sidebar drawer" onClick={onCloseDrawer}>
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </div>
      <nav className="mq-sidebar__menu" aria-label="Main navigation">
        {entries.map((entry) => {
          const Icon = entry.icon;
          const active = entry.key === activeView;
          return (
            <button
              key={entry.key}
              type="button"
              data-view={entry.key}
              className={['mq-nav-item', active ? 'mq-nav-item--active' : '', entry.disabled ? 'mq-nav-item--disabled' : ''].filter(Boolean).join(' ')}
              aria-current={active ? 'page' : undefined}
              aria-label={entry.ariaLabel}
              disabled={entry.disabled}
              title={mini ? entry.tooltip || entry.label : entry.disabled ? entry.tooltip : undefined}
              onClick={() => {
                onSelectView(entry.key);
                if (!isPinned) onCloseDrawer();
              }}
            >
              <Icon size={18} aria-hidden="true" />
              {!mini && <span className="mq-nav-item__label">{entry.label}</span>}
              {entry.badge !== undefined && (!mini || entry.badge > 0) && (
                <span className={['mq-count', mini ? 'mq-count--mini' : '', active ? 'mq-count--active' : ''].filter(Boolean).join(' ')}>{entry.badge}</span>
              )}
            </button>
          );
        })}
      </nav>
      {isPinned && (
        <div className="mq-sidebar__bottom">
          <button type="button" className="mq-nav-item" aria-label="Collapse Sidebar" title="Collapse Sidebar" onClick={onToggleCollapse}>
            {mini ? <PanelLeftOpen size={18} aria-hidden="true" /> : <PanelLeftClose size={18} aria-hidden="true" />}
            {!mini && <span className="mq-nav-item__label">Collapse Sidebar</span>}
          </button>
        </div>
      )}
    </>
  );
}

export function SidebarNav(props: SidebarNavProps) {
  const { isPinned, isCollapsed, isDrawerOpen, onCloseDrawer } = props;

  useEffect(() => {
    if (isPinned || !isDrawerOpen) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onCloseDrawer();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isPinned, isDrawerOpen, onCloseDrawer]);

  if (isPinned) {
    return (
      <aside className={['mq-sidebar', isCollapsed ? 'mq-sidebar--mini' : ''].filter(Boolean).join(' ')} aria-label="Sidebar">
        <SidebarContent {...props} />
      </aside>
    );
  }
  if (!isDrawerOpen) return null;
  return (
    <>
      <div className="mq-drawer-mask" data-testid="drawer-mask" onClick={onCloseDrawer} />
      <DrawerPanel {...props} />
    </>
  );
}

/**
 * The floating drawer is a modal dialog: it takes the focus when it opens (on the current
 * entry), keeps Tab inside itself, and gives the focus back to where it was when it closes.
 */
function DrawerPanel(props: SidebarNavProps) {
  const panel = useRef<HTMLElement>(null);
  useFocusTrap(panel);

  // After the trap took the focus (and noted where it came from): onto the current entry.
  useEffect(() => {
    const root = panel.current;
    if (root) (root.querySelector<HTMLElement>('[aria-current="page"]') ?? tabbableIn(root)[0] ?? root).focus();
  }, []);

  return (
    <aside ref={panel} className="mq-sidebar mq-sidebar--drawer" role="dialog" aria-modal="true" aria-label="Navigation Drawer" tabIndex={-1}>
      <SidebarContent {...props} />
    </aside>
  );
}
