import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../test/fakeBridge';
import { SyncWaitNote, WAIT_NOTE_AFTER_MS } from './SyncWaitNote';

const STATUSES = [
  { providerType: 'github', isConfigured: true, statusLabel: 'CONFIGURED', details: '', requestTimeoutSeconds: 20 },
  { providerType: 'dropbox', isConfigured: true, statusLabel: 'CONFIGURED', details: '', requestTimeoutSeconds: 30 },
  { providerType: 'icloud_drive', isConfigured: false, statusLabel: 'UNAVAILABLE', details: '', requestTimeoutSeconds: null },
];

afterEach(() => {
  vi.useRealTimers();
});

describe('the note of a sync that waits on its store', () => {
  it.each([
    ['github', 'Waiting for GitHub to answer. A request it leaves unanswered is given up after 20 s; nothing is lost, and the next sync tries again.'],
    ['dropbox', 'Waiting for Dropbox to answer. A request it leaves unanswered is given up after 30 s; nothing is lost, and the next sync tries again.'],
    // The local-folder store, typed as iCloud Drive, which no system this runs on has.
    ['icloud_drive', 'Waiting for the local folder to answer. Nothing is lost while it does.'],
  ])('for %s says on whom it waits and for how long the backend lets a request wait', async (providerType, text) => {
    vi.useFakeTimers();
    FakeBridge.install().respond('get_provider_config_statuses', STATUSES);
    const { rerender } = render(<SyncWaitNote syncing providerType={providerType} />);
    await act(() => vi.advanceTimersByTimeAsync(WAIT_NOTE_AFTER_MS - 1));
    expect(screen.queryByRole('status')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('status')).toHaveTextContent(text);
    rerender(<SyncWaitNote syncing={false} providerType={providerType} />);
    expect(screen.queryByRole('status')).toBeNull();
  });
});
