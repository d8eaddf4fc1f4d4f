import { getBridge, invoke } from './bridgeCore';

export type CommandArgs = Record<string, unknown>;

/** True inside the application window, where the shell has injected its script bridge. */
export function isInAppWindow(): boolean {
  return getBridge() !== undefined;
}

/**
 * The single road of every backend call. Outside the application window nothing is sent:
 * the preview answer gives a result of the same shape from the page's sample data.
 */
export function callCommand<T>(name: string, args: CommandArgs | undefined, preview: () => T | Promise<T>): Promise<T> {
  if (isInAppWindow()) return invoke<T>(name, args ?? {});
  return new Promise<T>((resolve) => resolve(preview()));
}

const UNKNOWN_ERROR = 'An unknown error occurred';

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value.length > 0 ? value : undefined;
}

/** The text shown to the user for any failure value (error record, text, script error). */
export function getErrorMessage(error: unknown): string {
  if (!error) return UNKNOWN_ERROR;
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message || UNKNOWN_ERROR;
  if (typeof error === 'object') {
    const record = error as { message?: unknown; error?: unknown };
    const text = nonEmptyText(record.message) ?? nonEmptyText(record.error);
    if (text !== undefined) return text;
    try {
      const json = JSON.stringify(error);
      if (json !== undefined) return json;
    } catch {
      // A cycle or a BigInt: fall through to the plain string form.
    }
    return String(error);
  }
  return String(error);
}

type Handler<T> = (payload: T) => void;

interface EventPair {
  name: string;
  warning: string;
}

/**
 * Subscribes one handler to two backend event names. Loading the event module and each
 * registration are asynchronous, so the caller may unsubscribe before they finish: every
 * registration that completes after that is released at once and none is kept.
 */
function subscribePair<T>(pair: [EventPair, EventPair], handler: Handler<T>): () => void {
  if (!isInAppWindow()) return () => undefined;
  let cancelled = false;
  const releases: Array<() => void> = [];

  void import('./event')
    .then(({ listen }) => {
      if (cancelled) return;
      for (const { name, warning } of pair) {
        listen<T>(name, (event) => handler(event.payload))
          .then((release) => {
            if (cancelled) release();
            else releases.push(release);
          })
          .catch((error: unknown) => console.warn(warning, error));
      }
    })
    .catch((error: unknown) => console.warn('Failed to load the event module (event.js):', error));

  return () => {
    cancelled = true;
    for (const release of releases.splice(0)) release();
  };
}

export function subscribeContextChanges<T = unknown>(handler: Handler<T>): () => void {
  return subscribePair<T>(
    [
      { name: 'context-changed', warning: 'Failed to listen to context-changed event:' },
      { name: 'watcher-event', warning: 'Failed to listen to watcher-event event:' },
    ],
    handler,
  );
}

export function subscribeSyncEvents<T = unknown>(handler: Handler<T>): () => void {
  return subscribePair<T>(
    [
      { name: 'canonical-sync-event', warning: 'Failed to listen to canonical-sync-event:' },
      { name: 'sync-event', warning: 'Failed to listen to sync-event:' },
    ],
    handler,
  );
}

/** "page-download-saved": where a file the page handed over as a download was saved ({ path }). */
export function subscribePageDownloadSaved(handler: Handler<unknown>): () => void {
  return subscribeNamed('page-download-saved', handler);
}

/** "navigate-view" from the tray: the page shows the named view ("settings", "storage"). */
export function subscribeNavigateView(handler: Handler<unknown>): () => void {
  return subscribeNamed('navigate-view', handler);
}

/**
 * "close-requested" from the shell: the window is about to close or the application to quit
 * ({ requestId, quit }); the page answers with answer_close_request, or the shell goes on alone
 * after a few seconds.
 */
export function subscribeCloseRequested(handler: Handler<unknown>): () => void {
  return subscribeNamed('close-requested', handler);
}

/** One event of the program by name, its payload to the handler; the returned call stops it. */
function subscribeNamed(name: string, handler: Handler<unknown>): () => void {
  if (!isInAppWindow()) return () => undefined;
  let cancelled = false;
  let release: (() => void) | undefined;
  void import('./event')
    .then(({ listen }) => (cancelled ? undefined : listen(name, (event) => handler(event.payload))))
    .then((done) => {
      if (!done) return;
      if (cancelled) done();
      else release = done;
    })
    .catch((error: unknown) => console.warn(`Failed to listen to ${name} event:`, error));
  return () => {
    cancelled = true;
    release?.();
    release = undefined;
  };
}
