import { ConfigProvider } from 'antd';
import type { ReactNode } from 'react';

/** antd without its open and close animations, whose timers would outlive a test. */
export function NoMotion({ children }: { children: ReactNode }) {
  return <ConfigProvider theme={{ token: { motion: false } }}>{children}</ConfigProvider>;
}
