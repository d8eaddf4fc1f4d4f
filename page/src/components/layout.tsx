import type { CSSProperties, ElementType, HTMLAttributes } from 'react';

type Scroll = boolean | string | undefined;
type Overflow = Pick<CSSProperties, 'overflowX' | 'overflowY'>;

const px = (value: number | string | undefined): string | undefined => (typeof value === 'number' ? `${value}px` : value);

function overflowFor(direction: string): Overflow {
  if (direction === 'x' || direction === 'horizontal') return { overflowX: 'auto', overflowY: 'hidden' };
  if (direction === 'both') return { overflowX: 'auto', overflowY: 'auto' };
  if (direction === 'none' || direction === 'hidden') return { overflowX: 'hidden', overflowY: 'hidden' };
  return { overflowX: 'hidden', overflowY: 'auto' };
}

function screenOverflow(scrollable: Scroll): Overflow {
  if (scrollable === false || scrollable === 'hidden' || scrollable === 'none') return overflowFor('none');
  if (scrollable === 'x') return overflowFor('x');
  if (scrollable === 'both') return overflowFor('both');
  return overflowFor('y');
}

const NAMED_WIDTHS: Record<string, string> = { compact: '800px', standard: '1100px', wide: '1400px', full: '100%' };

export interface ScreenLayoutOptions {
  scrollable?: Scroll;
  maxWidth?: number | string;
  padded?: boolean;
  gap?: number | string;
}

/** The frame of a view: never taller than the window less the header and the status bar. */
export function screenLayoutStyle({ scrollable = true, maxWidth, padded = false, gap }: ScreenLayoutOptions): CSSProperties {
  const style: CSSProperties = { ...screenOverflow(scrollable), maxHeight: 'calc(100vh - 76px)', display: 'flex', flexDirection: 'column' };
  if (maxWidth !== undefined) {
    style.maxWidth = typeof maxWidth === 'number' ? `${maxWidth}px` : (NAMED_WIDTHS[maxWidth] ?? maxWidth);
    style.width = '100%';
    style.marginLeft = 'auto';
    style.marginRight = 'auto';
  }
  if (padded) style.padding = '24px 32px 40px';
  if (gap !== undefined) style.gap = px(gap);
  return style;
}

type AsProps = { as?: ElementType };

export function ScreenLayout({ scrollable, maxWidth, padded, gap, as: Tag = 'div', style, className, ...rest }: ScreenLayoutOptions & AsProps & HTMLAttributes<HTMLElement>) {
  return <Tag {...rest} className={['mq-screen', className ?? ''].filter(Boolean).join(' ')} style={{ ...screenLayoutStyle({ scrollable, maxWidth, padded, gap }), ...style }} />;
}

export interface ScrollWrapperOptions {
  heightMode?: 'container' | 'viewport' | 'full' | 'auto' | string;
  height?: number | string;
  maxHeight?: number | string;
  minHeight?: number | string;
  offset?: number | string;
  direction?: string;
  scrollable?: Scroll;
  scrollbar?: 'default' | 'thin' | 'hidden' | 'none' | string;
  padded?: boolean | number | string;
  flex?: boolean | 'column' | 'row';
  gap?: number | string;
  smooth?: boolean;
}

function wrapperDirection(direction: string | undefined, scrollable: Scroll): string {
  if (direction) return direction;
  if (scrollable === false || scrollable === 'none' || scrollable === 'hidden') return 'none';
  if (typeof scrollable === 'string') return scrollable;
  return 'y';
}

function heightStyle({ heightMode = 'container', height, maxHeight, offset }: ScrollWrapperOptions): CSSProperties {
  if (height !== undefined) return { height: px(height), maxHeight: px(maxHeight ?? height) };
  if (heightMode === 'viewport' || heightMode === 'full') {
    const full = offset !== undefined ? `calc(100vh - ${px(offset)})` : '100vh';
    return { height: full, maxHeight: px(maxHeight) ?? full };
  }
  if (heightMode === 'auto') return { height: 'auto', maxHeight: px(maxHeight) };
  return { flex: '1 1 0', height: '100%', maxHeight: px(maxHeight) ?? '100%' };
}

export function scrollWrapperStyle(options: ScrollWrapperOptions): { style: CSSProperties; className: string } {
  const { minHeight = 0, scrollbar = 'default', padded = false, flex, gap, smooth = false } = options;
  const style: CSSProperties = { ...overflowFor(wrapperDirection(options.direction, options.scrollable ?? true)), ...heightStyle(options), minHeight: px(minHeight) };
  if (padded === true) style.padding = 'var(--space-standard, 16px)';
  else if (padded !== false) style.padding = px(padded);
  if (flex === true || flex === 'column') Object.assign(style, { display: 'flex', flexDirection: 'column' });
  else if (flex === 'row') Object.assign(style, { display: 'flex', flexDirection: 'row' });
  if (gap !== undefined) style.gap = px(gap);
  if (smooth) style.scrollBehavior = 'smooth';
  const className = scrollbar === 'thin' ? 'mq-scroll--thin' : scrollbar === 'hidden' || scrollbar === 'none' ? 'mq-scroll--hidden' : '';
  return { style, className };
}

export function ScrollWrapper({
  heightMode,
  height,
  maxHeight,
  minHeight,
  offset,
  direction,
  scrollable,
  scrollbar,
  padded,
  flex,
  gap,
  smooth,
  as: Tag = 'div',
  style,
  className,
  ...rest
}: ScrollWrapperOptions & AsProps & HTMLAttributes<HTMLElement>) {
  const computed = scrollWrapperStyle({ heightMode, height, maxHeight, minHeight, offset, direction, scrollable, scrollbar, padded, flex, gap, smooth });
  return <Tag {...rest} className={['mq-scroll', computed.className, className ?? ''].filter(Boolean).join(' ')} style={{ ...computed.style, ...style }} />;
}
