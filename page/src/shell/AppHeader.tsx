import { ChevronLeft, ChevronRight, Menu } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { NavLayout } from '../lib/storage';
import type { NavEntry, ViewKey } from './nav';

export interface AppHeaderProps {
  appName: string;
  version: string;
  layout: NavLayout;
  entries: NavEntry[];
  activeView: ViewKey;
  onSelectView: (key: ViewKey) => void;
  isSidebarPinned: boolean;
  isSidebarCollapsed: boolean;
  isDrawerOpen: boolean;
  onMenuButton: () => void;
  isDiscovering: boolean;
  projectCount: number;
}

function menuTooltip(pinned: boolean, collapsed: boolean, drawerOpen: boolean): string {
  if (pinned) return collapsed ? 'Expand sidebar (Pinned)' : 'Collapse sidebar (Pinned)';
  return drawerOpen ? 'Close navigation drawer' : 'Open navigation menu';
}

const HIDDEN_SLACK_PX = 2;
const SCROLL_STEP_PX = 180;

function NavTabs({ entries, activeView, onSelectView, projectCount }: Pick<AppHeaderProps, 'entries' | 'activeView' | 'onSelectView' | 'projectCount'>) {
  const stripRef = useRef<HTMLDivElement>(null);
  const [canLeft, setCanLeft] = useState(false);
  const [canRight, setCanRight] = useState(false);

  const recompute = useCallback(() => {
    const strip = stripRef.current;
    if (!strip) return;
    setCanLeft(strip.scrollLeft > HIDDEN_SLACK_PX);
    setCanRight(strip.scrollWidth - strip.clientWidth - strip.scrollLeft > HIDDEN_SLACK_PX);
  }, []);

  useLayoutEffect(recompute, [recompute, projectCount]);

  useEffect(() => {
    const strip = stripRef.current;
    if (!strip) return undefined;
    strip.addEventListener('scroll', recompute, { passive: true });
    window.addEventListener('resize', recompute);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(recompute) : undefined;
    observer?.observe(strip);
    return () => {
      strip.removeEventListener('scroll', recompute);
      window.removeEventListener('resize', recompute);
      observer?.disconnect();
    };
  }, [recompute]);

  useEffect(() => {
    const active = stripRef.current?.querySelector<HTMLElement>('[aria-selected="true"]');
    active?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
  }, [activeView]);

  const scrollBy = (delta: number) => stripRef.current?.scrollBy?.({ left: delta, behavior: 'smooth' });

  return (
    <div className="mq-tabs">
      {canLeft && (
        <button type="button" className="mq-tabs__scroll mq-tabs__scroll--left" aria-label="Scroll tabs left" onClick={() => scrollBy(-SCROLL_STEP_PX)}>
          <ChevronLeft size={14} aria-hidden="true" />
        </button>
      )}
      <div className="mq-tabs__strip" ref={stripRef} role="tablist" aria-label="Views">
        {entries.map((entry) => {
          const Icon = entry.icon;
          const selected = entry.key === activeView;
          return (
            <button
              key={entry.key}
              type="button"
              role="tab"
              data-view={entry.key}
              aria-selected={selected}
              aria-disabled={entry.disabled || undefined}
              aria-label={entry.ariaLabel}
              title={entry.tooltip}
              className={['mq-tab', selected ? 'mq-tab--active' : '', entry.disabled ? 'mq-tab--disabled' : ''].filter(Boolean).join(' ')}
              onClick={() => {
                if (!entry.disabled) onSelectView(entry.key);
              }}
            >
              <Icon size={14} aria-hidden="true" />
              {entry.key === 'projects' ? (
                <span className="mq-label-full">{`Projects (${entry.badge ?? 0})`}</span>
              ) : entry.shortLabel ? (
                <>
                  <span className="mq-label-full mq-label-swap">{entry.label}</span>
                  <span className="mq-label-short">{entry.shortLabel}</span>
                </>
              ) : (
                <span className="mq-label-full">{entry.label}</span>
              )}
            </button>
          );
        })}
      </div>
      {canRight && (
        <button type="button" className="mq-tabs__scroll mq-tabs__scroll--right" aria-label="Scroll tabs right" onClick={() => scrollBy(SCROLL_STEP_PX)}>
          <ChevronRight size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

export function AppHeader(props: AppHeaderProps) {
  const { appName, version, layout, isSidebarPinned, isSidebarCollapsed, isDrawerOpen, onMenuButton, isDiscovering } = props;
  const showsSidebar = layout === 'sidebar' || layout === 'both';
  const showsTabs = layout === 'top' || layout === 'both';
  // The desktop shows a tooltip again while the pointer rests on the button, below it, over the
  // drawer that the click opened and its header: once pressed, the button names no tooltip until
  // the pointer has left it.
  const [tipQuiet, setTipQuiet] = useState(false);
  return (
    <header className="mq-header">
      {showsSidebar && (
        <button
          type="button"
          className="mq-icon-button"
          aria-label="Toggle navigation menu"
          title={tipQuiet ? undefined : menuTooltip(isSidebarPinned, isSidebarCollapsed, isDrawerOpen)}
          onClick={() => {
            setTipQuiet(true);
            onMenuButton();
          }}
          onMouseLeave={() => setTipQuiet(false)}
        >
          <Menu size={18} aria-hidden="true" />
        </button>
      )}
      <div className="mq-brand">
        <img src="/marrowquill-logo.png" alt="Marrowquill logo" className="mq-brand__logo" />
        <span className="mq-brand__name">{appName}</span>
        <span className="mq-brand__maker">by Pellumbra</span>
        <span className="mq-brand__version">v{version}</span>
      </div>
      {showsTabs && <NavTabs {...props} />}
      {isDiscovering && <div className="mq-header__progress" role="progressbar" aria-label="Synchronizing and discovering remote workspaces" />}
    </header>
  );
}
