/**
 * The views as the root mounts them, each with the inputs the root hands it.
 *
 * The projects view is the first screen and comes with the root's own chunk. Every other view
 * is its own chunk, fetched only when it is about to be shown (`preloadView`: its navigation
 * entry is pointed at or focused, or the view is chosen): the page keeps no code alive that the
 * user has not asked for. Their stylesheets come with the first screen's (`viewStyles`).
 */
import { createElement, lazy, type ComponentType } from 'react';
import type { ViewKey } from '../shell/nav';

type Callback = (...args: never[]) => unknown;

/** A view in a chunk of its own; `preload` fetches it once (again after a failed fetch). */
export interface DeferredView<P extends object> {
  (props: P): ReturnType<typeof createElement>;
  preload: () => Promise<void>;
}

export function deferredView<P extends object>(load: () => Promise<ComponentType<P>>): DeferredView<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<void> | undefined;
  const preload = () => {
    pending ??= load().then(
      (component) => {
        loaded = component;
      },
      (error: unknown) => {
        pending = undefined;
        throw error;
      },
    );
    return pending;
  };
  // Shown only when the view is asked for before its chunk arrived: it suspends to the
  // nearest Suspense boundary meanwhile, and a failed fetch reaches the view's error boundary.
  // (Typed as the view itself: the lazy wrapper takes the same props.)
  const Suspending = lazy(async () => {
    await preload();
    return { default: loaded as ComponentType<P> };
  }) as unknown as ComponentType<P>;
  const View = (props: P) => createElement(loaded ?? Suspending, props);
  return Object.assign(View, { preload });
}

export { ProjectsView, type ProjectsViewProps } from './projects/ProjectsView';

export type { DashboardViewProps } from './dashboard/DashboardView';
export const DashboardView = deferredView(() => import('./dashboard/DashboardView').then((m) => m.DashboardView));

export type { ContextExplorerViewProps as ExplorerViewProps } from './explorer/ContextExplorerView';
export const ExplorerView = deferredView(() =>
  import('./explorer/ContextExplorerView').then((m) => m.ContextExplorerView),
);
export const ExplorerEmptyView = deferredView(() =>
  import('./explorer/NoProjectSelected').then((m) => m.NoProjectSelected),
);

export type { StorageViewProps } from './storage/StorageProviderScreen';
export const StorageView = deferredView(() =>
  import('./storage/StorageProviderScreen').then((m) => m.StorageProviderScreen),
);

export const ActivityView = deferredView(() =>
  import('./activity/ActivityHistoryView').then((m) => m.ActivityHistoryView),
);

export const ShortcutsView = deferredView(() => import('./shortcuts/ShortcutsView').then((m) => m.ShortcutsView));

export const TrayView = deferredView(() => import('./tray/TrayView').then((m) => m.TrayView));

export interface DiagnosticsViewProps {
  dataDir: string;
  dbVersion: number;
  dbConnected: boolean;
  deviceId: string;
  projectCount: number;
}
export const DiagnosticsView = deferredView(() =>
  import('./diagnostics/DiagnosticsView').then((m) => m.DiagnosticsView),
);

export interface SettingsViewProps {
  onShortcutTriggered: Callback;
  onRelaunchOnboarding: Callback;
  dataDir: string;
  deviceId: string;
  navLayout: string;
  onNavLayoutChange: Callback;
  isSidebarPinned: boolean;
  onToggleSidebarPin: Callback;
}
export const SettingsView = deferredView(() => import('./settings/SettingsView').then((m) => m.SettingsView));

/** The first-run wizard, shown over the first screen until onboarding is done. */
export const WizardGate = deferredView(() =>
  import('./onboarding/OnboardingWizard').then((m) => m.OnboardingWizard),
);

/** The chunks a view key shows (the explorer shows one of two, by whether a project is chosen). */
const VIEW_CHUNKS: Partial<Record<ViewKey, ReadonlyArray<{ preload: () => Promise<void> }>>> = {
  dashboard: [DashboardView],
  explorer: [ExplorerView, ExplorerEmptyView],
  storage: [StorageView],
  activity: [ActivityView],
  shortcuts: [ShortcutsView],
  desktop: [TrayView],
  diagnostics: [DiagnosticsView],
  settings: [SettingsView],
};

/** Fetches the chunks of one view (none for the projects view); settles once they arrived or one failed. */
export function preloadView(key: ViewKey): Promise<void> {
  return Promise.all((VIEW_CHUNKS[key] ?? []).map((view) => view.preload())).then(() => undefined);
}
