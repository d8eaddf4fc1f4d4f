import { act } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DeviceCodeResponse, GitHubConnectResult, StorageConnection } from '../../api/types';
import { FakeBridge } from '../../test/fakeBridge';
import { expiryMinutes, startDeviceFlowPolling, type DeviceFlowEnd } from './deviceFlow';

const CONNECTION: StorageConnection = { id: 'c1', providerType: 'github', accountName: 'me', isActive: true, createdAt: '', updatedAt: '' };
const code = (fields: Partial<DeviceCodeResponse> = {}): DeviceCodeResponse => ({
  device_code: 'dev-1',
  user_code: 'ABCD-1234',
  verification_uri: 'https://github.com/login/device',
  expires_in: 900,
  interval: 5,
  ...fields,
});

/** A poll endpoint answering from a script, remembering when each poll arrived. */
function scriptedPolls(answers: Array<GitHubConnectResult | Error>) {
  const at: number[] = [];
  const started = Date.now();
  FakeBridge.install().respond('poll_github_device_flow', () => {
    at.push((Date.now() - started) / 1000);
    const next = answers.shift() ?? { status: { status: 'pending' } };
    return next instanceof Error ? Promise.reject(next) : next;
  });
  return at;
}

function run(device: DeviceCodeResponse) {
  const ends: DeviceFlowEnd[] = [];
  const completed: StorageConnection[] = [];
  const failures: unknown[] = [];
  const loop = startDeviceFlowPolling(device, {
    onComplete: (connection) => completed.push(connection),
    onEnd: (end) => ends.push(end),
    onPollFailure: (failure) => failures.push(failure),
  });
  return { loop, ends, completed, failures };
}

const advance = (seconds: number) => act(() => vi.advanceTimersByTimeAsync(seconds * 1000));
const pending = { status: { status: 'pending' } } as GitHubConnectResult;
const slowDown = { status: { status: 'slow_down' } } as GitHubConnectResult;

describe('device-flow polling', () => {
  it('waits 5, then 10, then 15 seconds after two slow_down answers', async () => {
    vi.useFakeTimers();
    const at = scriptedPolls([slowDown, slowDown, pending, pending]);
    run(code({ interval: 5 }));
    await advance(5 + 10 + 15 + 15);
    expect(at).toEqual([5, 15, 30, 45]);
  });

  it.each([
    [1, [5, 10]],
    [undefined, [5, 10]],
    [8, [8, 16]],
  ])('with a server interval of %s polls at %j', async (interval, expected) => {
    vi.useFakeTimers();
    const at = scriptedPolls([]);
    run(code({ interval: interval as number }));
    await advance(expected[1]);
    expect(at).toEqual(expected);
  });

  it('stops without another poll once the code has expired', async () => {
    vi.useFakeTimers();
    const at = scriptedPolls([]);
    const { ends } = run(code({ expires_in: 12 }));
    await advance(12);
    expect(at).toEqual([5, 10]);
    expect(ends).toEqual([{ outcome: 'expired' }]);
    await advance(60);
    expect(at).toEqual([5, 10]);
  });

  it('takes 900 seconds as the lifetime when the code names none', async () => {
    vi.useFakeTimers();
    const at = scriptedPolls([]);
    const { ends } = run(code({ expires_in: undefined as unknown as number }));
    await advance(899);
    expect(ends).toEqual([]);
    await advance(1);
    expect(ends).toEqual([{ outcome: 'expired' }]);
    expect(at.at(-1)).toBe(895);
    expect(expiryMinutes(code({ expires_in: undefined as unknown as number }))).toBe(15);
  });

  it('sends nothing after a cancel and ignores an answer already on its way', async () => {
    vi.useFakeTimers();
    let release!: (answer: GitHubConnectResult) => void;
    const bridge = FakeBridge.install().respond('poll_github_device_flow', () => new Promise<GitHubConnectResult>((resolve) => (release = resolve)));
    const { loop, completed, ends } = run(code());
    await advance(5);
    loop.cancel();
    await act(async () => release({ status: { status: 'complete' }, connection: CONNECTION }));
    await advance(900);
    expect(bridge.callsNamed('poll_github_device_flow')).toHaveLength(1);
    expect(completed).toEqual([]);
    expect(ends).toEqual([]);
  });

  it.each<[string, GitHubConnectResult, DeviceFlowEnd]>([
    ['denied', { status: { status: 'denied' } }, { outcome: 'denied' }],
    ['expired', { status: { status: 'expired' } }, { outcome: 'expired' }],
    ['error', { status: { status: 'error', message: 'incorrect_client_credentials' } }, { outcome: 'error', message: 'incorrect_client_credentials' }],
  ])('ends on %s', async (_name, answer, end) => {
    vi.useFakeTimers();
    const at = scriptedPolls([answer]);
    const { ends } = run(code());
    await advance(30);
    expect(ends).toEqual([end]);
    expect(at).toEqual([5]);
  });

  it('goes on after a failed poll and after "complete" without a connection, then completes', async () => {
    vi.useFakeTimers();
    const at = scriptedPolls([new Error('network down'), { status: { status: 'complete' } }, { status: { status: 'complete' }, connection: CONNECTION }]);
    const { completed, failures } = run(code());
    await advance(30);
    expect(at).toEqual([5, 10, 15]);
    expect(failures).toHaveLength(1);
    expect(completed).toEqual([CONNECTION]);
  });
});
