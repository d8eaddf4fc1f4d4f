/**
 * The store's changes that wait for the user's review, as the explorer shows them: what a
 * synchronisation would bring in now, read from its plan.
 */
import { getErrorMessage } from '../../api/client';
import type { SyncPlan } from '../../api/types';
import { countOf } from '../../lib/plural';
import type { IncomingItem } from '../incoming/incomingRules';

export interface WaitingReview {
  items: IncomingItem[];
  /** Files the store holds that this device has not taken. */
  downloads: number;
  /** Files the store no longer holds that this device still has. */
  deletions: number;
  /** Why the store could not be read, when it could not: then nothing is known of what waits there. */
  storeUnread: string | null;
}

export const NOTHING_WAITING: WaitingReview = { items: [], downloads: 0, deletions: 0, storeUnread: null };

/** A check of the store that failed: what waits there is not known, so nothing is said to wait or not. */
export const storeNotRead = (reason: unknown): WaitingReview => ({ ...NOTHING_WAITING, storeUnread: getErrorMessage(reason) });

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/**
 * The plan offers a file only while this device still holds its last synchronised content, or
 * none of it when there is none: that base is the local file the review is made against. A
 * base the answer does not carry says nothing.
 */
const reviewedLocal = (baseHash: unknown): { localHash?: string | null } =>
  typeof baseHash === 'string' || baseHash === null ? { localHash: baseHash } : {};

/**
 * The plan's incoming changes as review items. A plan with conflicts brings nothing in: the
 * conflicts are resolved first, so nothing is offered for review then. A plan made without the
 * store (it could not be read) holds this device's changes alone: it says why instead.
 */
export function waitingReviewOf(plan: SyncPlan | null | undefined): WaitingReview {
  if (plan && typeof plan === 'object' && plan.remoteReadError) return storeNotRead(plan.remoteReadError);
  if (!plan || typeof plan !== 'object' || list(plan.conflicts).length > 0) return NOTHING_WAITING;
  const downloads = list<SyncPlan['downloads'][number]>(plan.downloads).filter((entry) => typeof entry?.relativePath === 'string');
  const deletions = list<SyncPlan['localDeletions'][number]>(plan.localDeletions).filter((entry) => typeof entry?.relativePath === 'string');
  const items: IncomingItem[] = [
    ...downloads.map((entry) => ({
      relativePath: entry.relativePath,
      remoteHash: entry.remoteHash ?? null,
      baseHash: entry.baseHash ?? null,
      remoteVersionId: entry.remoteVersionId ?? null,
      sizeBytes: entry.sizeBytes ?? null,
      ...reviewedLocal(entry.baseHash),
    })),
    ...deletions.map((entry) => ({
      relativePath: entry.relativePath,
      remoteHash: null,
      baseHash: entry.baseHash ?? null,
      remoteVersionId: null,
      sizeBytes: null,
      ...reviewedLocal(entry.baseHash),
    })),
  ];
  return { items, downloads: downloads.length, deletions: deletions.length, storeUnread: null };
}

const waits = (count: number) => (count === 1 ? 'waits' : 'wait');

/** "5 files in the store wait for your review". */
export function waitingReviewText({ downloads, deletions }: WaitingReview): string {
  if (deletions === 0) return `${countOf(downloads, 'file')} in the store ${waits(downloads)} for your review`;
  if (downloads === 0) return `${countOf(deletions, 'deletion')} from the store ${waits(deletions)} for your review`;
  return `${countOf(downloads, 'file')} in the store and ${countOf(deletions, 'deletion')} wait for your review`;
}

/** An empty tree whose files wait in the store does not claim the project has none. */
export const WAITING_EMPTY_TREE_TEXT = 'No context files on this device yet: the files in the store wait for your review.';

/** The notice of a check of the store that failed. */
export const STORE_UNREAD_TITLE = 'Could not check the store:';
export const storeUnreadText = (reason: string) => `${reason.replace(/[.\s]+$/, '')}. Whether files there wait for your review is not known until it can be read.`;
