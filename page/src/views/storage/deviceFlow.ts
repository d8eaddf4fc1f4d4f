import { pollGithubDeviceFlow } from '../../api/commands';
import type { DeviceCodeResponse, GitHubConnectResult, StorageConnection } from '../../api/types';

export const MIN_POLL_SECONDS = 5;
export const SLOW_DOWN_STEP_SECONDS = 5;
export const DEFAULT_EXPIRY_SECONDS = 900;

export type DeviceFlowEnd = { outcome: 'expired' } | { outcome: 'denied' } | { outcome: 'error'; message: string };

export interface DeviceFlowHandlers {
  onComplete: (connection: StorageConnection, result: GitHubConnectResult) => void;
  onEnd: (end: DeviceFlowEnd) => void;
  /** A poll that failed; polling goes on after the next wait. */
  onPollFailure: (error: unknown) => void;
}

export interface DeviceFlowLoop {
  /** Ends the loop: no poll is sent afterwards and an answer still on its way is ignored. */
  cancel: () => void;
}

function positiveSeconds(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

/** Minutes shown for a device code's lifetime. */
export function expiryMinutes(code: Pick<DeviceCodeResponse, 'expires_in'>): number {
  return Math.round(positiveSeconds(code.expires_in, DEFAULT_EXPIRY_SECONDS) / 60);
}

/**
 * Polls GitHub's device-code sign-in until it completes, is refused, or the code expires.
 * The wait is the server's interval but never below 5 seconds, and grows by 5 seconds with
 * each "slow_down"; the first poll comes after one wait. Once the code's lifetime
 * (`expires_in`, 900 seconds when absent) has passed, the loop ends as expired without
 * sending another poll.
 */
export function startDeviceFlowPolling(code: DeviceCodeResponse, handlers: DeviceFlowHandlers): DeviceFlowLoop {
  let waitSeconds = Math.max(positiveSeconds(code.interval, MIN_POLL_SECONDS), MIN_POLL_SECONDS);
  const expiresAt = Date.now() + positiveSeconds(code.expires_in, DEFAULT_EXPIRY_SECONDS) * 1000;
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const end = (outcome: DeviceFlowEnd) => {
    cancelled = true;
    handlers.onEnd(outcome);
  };

  const schedule = () => {
    const untilExpiry = Math.max(0, expiresAt - Date.now());
    timer = setTimeout(() => void poll(), Math.min(waitSeconds * 1000, untilExpiry));
  };

  const poll = async () => {
    timer = undefined;
    if (cancelled) return;
    if (Date.now() >= expiresAt) {
      end({ outcome: 'expired' });
      return;
    }
    let result: GitHubConnectResult;
    try {
      result = await pollGithubDeviceFlow(code.device_code);
    } catch (error) {
      if (cancelled) return;
      handlers.onPollFailure(error);
      schedule();
      return;
    }
    if (cancelled) return;
    const status = result?.status?.status;
    if (status === 'complete' && result.connection) {
      cancelled = true;
      handlers.onComplete(result.connection, result);
    } else if (status === 'expired' || status === 'denied') {
      end({ outcome: status });
    } else if (status === 'error') {
      end({ outcome: 'error', message: 'message' in result.status ? String(result.status.message ?? '') : '' });
    } else {
      if (status === 'slow_down') waitSeconds += SLOW_DOWN_STEP_SECONDS;
      schedule();
    }
  };

  schedule();
  return {
    cancel: () => {
      cancelled = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
