import { describe, expect, it } from 'vitest';
import type { SyncPlan } from '../../api/types';
import { waitingReviewOf } from './waitingReview';

const BASE = 'c3'.repeat(32);
const REMOTE = 'd4'.repeat(32);

function planOf(fields: Partial<SyncPlan>): SyncPlan {
  return { projectId: 'p1', downloads: [], localDeletions: [], conflicts: [], ...fields };
}

describe('waiting review', () => {
  // The plan offers a file only while it holds its last synchronised content here (none: no
  // file here), so that base is what the review is made against; an answer without it says nothing.
  it('takes each item\'s base as the local file the review is made against, when the plan carries one', () => {
    const review = waitingReviewOf(
      planOf({
        downloads: [
          { relativePath: 'AGENTS.md', remoteHash: REMOTE, baseHash: BASE, remoteVersionId: 'v2', sizeBytes: 3 },
          { relativePath: 'new.md', remoteHash: REMOTE, baseHash: null, remoteVersionId: 'v2', sizeBytes: 3 },
          { relativePath: 'old.md', remoteHash: REMOTE } as SyncPlan['downloads'][number],
        ],
        localDeletions: [{ relativePath: 'gone.md', baseHash: BASE }],
      }),
    );
    expect(review.items.map((item) => [item.relativePath, 'localHash' in item ? item.localHash : 'unknown'])).toEqual([
      ['AGENTS.md', BASE],
      ['new.md', null],
      ['old.md', 'unknown'],
      ['gone.md', BASE],
    ]);
  });
});
