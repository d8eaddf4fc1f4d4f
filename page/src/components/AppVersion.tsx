import type { HTMLAttributes } from 'react';
import { APP_VERSION } from '../version';

export function AppVersion({ prefix = '', suffix = '', ...rest }: HTMLAttributes<HTMLSpanElement> & { prefix?: string; suffix?: string }) {
  return (
    <span {...rest}>
      {prefix}
      {APP_VERSION}
      {suffix}
    </span>
  );
}
