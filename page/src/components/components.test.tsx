import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AlertBanner } from './AlertBanner';
import { AppVersion } from './AppVersion';
import { Button, variantClass } from './Button';
import { CopyButton } from './CopyButton';
import { EmptyState } from './EmptyState';
import { screenLayoutStyle, scrollWrapperStyle } from './layout';
import { SettingToggleRow } from './SettingToggleRow';

describe('Button', () => {
  it('cannot be pressed while loading and shows its loading text', () => {
    const onClick = vi.fn();
    render(
      <Button isLoading loadingText="Saving..." onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole('button');
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(button).toHaveTextContent('Saving...');
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('is a plain button by default, not a form submitter', () => {
    render(<Button>Go</Button>);
    expect(screen.getByRole('button')).toHaveAttribute('type', 'button');
  });

  it.each([
    ['danger', 'mq-btn--danger'],
    ['delete', 'mq-btn--danger'],
    ['secondary-outline', 'mq-btn--outline'],
    ['whatever', 'mq-btn--secondary'],
  ])('variant %s looks like %s', (variant, expected) => expect(variantClass(variant)).toBe(expected));

  it('is icon-only when given an icon without children, showing the icon once', () => {
    render(<Button icon={<svg data-testid="icon" />} aria-label="Refresh" />);
    expect(screen.getByRole('button', { name: 'Refresh' })).toHaveClass('mq-btn--icon-only');
    expect(screen.getAllByTestId('icon')).toHaveLength(1);
  });
});

describe('CopyButton', () => {
  it('stays copied until the timeout after the second press', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onCopy = vi.fn();
    render(<CopyButton value="AGENTS.md contents" label="Copy" onCopy={onCopy} />);
    const button = screen.getByRole('button');

    await act(async () => fireEvent.click(button));
    expect(button).toHaveTextContent('Copied!');
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await act(async () => fireEvent.click(button));
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(button).toHaveTextContent('Copied!');
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(button).toHaveTextContent('Copy');
    expect(writeText).toHaveBeenCalledWith('AGENTS.md contents');
    expect(onCopy).toHaveBeenCalledTimes(2);
  });

  it('logs a failed copy and stays as it was', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn().mockRejectedValue(new Error('denied')) }, configurable: true });
    render(<CopyButton value="x" />);
    await act(async () => fireEvent.click(screen.getByRole('button')));
    expect(screen.getByRole('button')).toHaveTextContent('Copy');
    expect(log).toHaveBeenCalledWith('Failed to copy text:', expect.any(Error));
  });

  it('names an icon-only button by its title', () => {
    render(<CopyButton value="x" iconOnly label="" />);
    expect(screen.getByRole('button', { name: 'Copy code' })).toBeInTheDocument();
  });
});

describe('AlertBanner, EmptyState, SettingToggleRow, AppVersion', () => {
  it('renders outside text as text, never as markup', () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    render(
      <AlertBanner variant="error" title="Sync failed:" onClose={() => undefined}>
        {hostile}
      </AlertBanner>,
    );
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent(`Sync failed: ${hostile}`);
    expect(alert.querySelector('img')).toBeNull();
    expect(screen.getByRole('button', { name: 'Close alert' })).toHaveAttribute('title', 'Dismiss');
  });

  it('shows a text description as a paragraph and the children as actions', () => {
    render(
      <EmptyState title="No projects" description="Register a folder.">
        <button type="button">Add</button>
      </EmptyState>,
    );
    expect(screen.getByText('Register a folder.').tagName).toBe('P');
    expect(screen.getByRole('button', { name: 'Add' })).toBeInTheDocument();
  });

  it('binds the label to the checkbox and reports the new value', () => {
    const onChange = vi.fn();
    render(<SettingToggleRow id="tray" label="Minimize to tray" checked={false} onChange={onChange} master />);
    fireEvent.click(screen.getByLabelText('Minimize to tray'));
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it('shows the page version with prefix and suffix', () => {
    render(<AppVersion prefix="v" suffix=" (preview)" />);
    expect(screen.getByText('v0.1.17 (preview)')).toBeInTheDocument();
  });
});

describe('ScreenLayout style', () => {
  it.each([
    [{}, { overflowY: 'auto', overflowX: 'hidden', maxHeight: 'calc(100vh - 76px)' }],
    [{ scrollable: 'both' }, { overflowY: 'auto', overflowX: 'auto' }],
    [{ scrollable: 'x' }, { overflowX: 'auto', overflowY: 'hidden' }],
    [{ scrollable: 'none' }, { overflowX: 'hidden', overflowY: 'hidden' }],
    [{ scrollable: 'sideways' }, { overflowY: 'auto' }],
    [{ maxWidth: 'compact' }, { maxWidth: '800px', marginLeft: 'auto' }],
    [{ maxWidth: 'wide' }, { maxWidth: '1400px' }],
    [{ maxWidth: 960 }, { maxWidth: '960px' }],
    [{ maxWidth: '70ch' }, { maxWidth: '70ch' }],
    [{ padded: true, gap: 12 }, { padding: '24px 32px 40px', gap: '12px' }],
  ] as const)('%j', (options, expected) => expect(screenLayoutStyle(options)).toMatchObject(expected));
});

describe('ScrollWrapper style', () => {
  it.each([
    [{}, { flex: '1 1 0', height: '100%', maxHeight: '100%', minHeight: '0px', overflowY: 'auto' }],
    [{ height: 300 }, { height: '300px', maxHeight: '300px' }],
    [{ height: 300, maxHeight: 500 }, { height: '300px', maxHeight: '500px' }],
    [{ heightMode: 'viewport', offset: 120 }, { height: 'calc(100vh - 120px)' }],
    [{ heightMode: 'auto' }, { height: 'auto' }],
    [{ scrollable: false }, { overflowY: 'hidden', overflowX: 'hidden' }],
    [{ scrollable: 'x' }, { overflowX: 'auto', overflowY: 'hidden' }],
    [{ direction: 'both', scrollable: false }, { overflowX: 'auto', overflowY: 'auto' }],
    [{ flex: 'row', gap: 8, smooth: true, padded: 6 }, { display: 'flex', flexDirection: 'row', gap: '8px', scrollBehavior: 'smooth', padding: '6px' }],
  ] as const)('%j', (options, expected) => expect(scrollWrapperStyle(options).style).toMatchObject(expected));

  it.each([
    ['thin', 'mq-scroll--thin'],
    ['hidden', 'mq-scroll--hidden'],
    ['default', ''],
  ])('scrollbar %s', (scrollbar, className) => expect(scrollWrapperStyle({ scrollbar }).className).toBe(className));
});
