/**
 * One view may hold the way out of itself while it has work the user would lose (the explorer's
 * unsaved text): the main navigation, the tray's view requests, a project switch and the shell's
 * close of the window or quit ask it first. The guard answers true when it holds the leave; it
 * then calls `proceed` itself once the user has chosen (or never, when the user stays).
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from 'react';
import { subscribeCloseRequested } from '../api/client';
import { answerCloseRequest } from '../api/commands';

export type LeaveGuard = (proceed: () => void) => boolean;

interface LeaveGuardValue {
  register: (guard: LeaveGuard) => () => void;
  leave: (proceed: () => void) => void;
}

const LeaveGuardContext = createContext<LeaveGuardValue | null>(null);

export function LeaveGuardProvider({ children }: { children: ReactNode }) {
  const guardRef = useRef<LeaveGuard | null>(null);
  const register = useCallback((guard: LeaveGuard) => {
    guardRef.current = guard;
    return () => {
      if (guardRef.current === guard) guardRef.current = null;
    };
  }, []);
  const leave = useCallback((proceed: () => void) => {
    const guard = guardRef.current;
    if (guard && guard(proceed)) return;
    proceed();
  }, []);
  useEffect(() => subscribeCloseRequested((payload) => answerClose(payload, guardRef.current)), []);
  const value = useMemo(() => ({ register, leave }), [register, leave]);
  return <LeaveGuardContext.Provider value={value}>{children}</LeaveGuardContext.Provider>;
}

/**
 * The shell asks before the window closes or the application quits. A guard that holds says so
 * at once (the shell would otherwise go on after a few seconds, as it does for a hung page) and
 * lets the shell go on once the user has chosen; without one the shell goes on now.
 */
function answerClose(payload: unknown, guard: LeaveGuard | null): void {
  const requestId = closeRequestId(payload);
  if (requestId === null) return;
  const send = (answer: 'hold' | 'proceed') =>
    answerCloseRequest(requestId, answer).catch((error: unknown) => console.warn('Failed to answer the close request:', error));
  const proceed = () => void send('proceed');
  if (guard && guard(proceed)) void send('hold');
  else proceed();
}

function closeRequestId(payload: unknown): number | null {
  if (!payload || typeof payload !== 'object') return null;
  const id = (payload as { requestId?: unknown }).requestId;
  return typeof id === 'number' && Number.isSafeInteger(id) && id >= 0 ? id : null;
}

/** Runs `proceed` once the registered guard lets the user go (at once without a guard or a provider). */
export function useGuardedLeave(): (proceed: () => void) => void {
  const value = useContext(LeaveGuardContext);
  return value?.leave ?? runAtOnce;
}

const runAtOnce = (proceed: () => void) => proceed();

/** Holds every way out of the calling view to `guard` while it is mounted. */
export function useLeaveGuard(guard: LeaveGuard): void {
  const value = useContext(LeaveGuardContext);
  const latest = useRef(guard);
  latest.current = guard;
  useEffect(() => value?.register((proceed) => latest.current(proceed)), [value]);
}
