/**
 * One view may hold the way out of itself while it has work the user would lose (the explorer's
 * unsaved text): the main navigation, the tray's view requests and a project switch ask it
 * first. The guard answers true when it holds the leave; it then calls `proceed` itself once the
 * user has chosen (or never, when the user stays).
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from 'react';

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
  const value = useMemo(() => ({ register, leave }), [register, leave]);
  return <LeaveGuardContext.Provider value={value}>{children}</LeaveGuardContext.Provider>;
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
