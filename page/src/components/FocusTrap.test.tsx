import { act, fireEvent, render, screen } from '@testing-library/react';
import { Modal } from 'antd';
import { useRef, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { X_SHIFT_TAB } from '../test/kit';
import { NoMotion } from '../test/noMotion';
import { trapFocus, useFocusTrap } from './FocusTrap';

function Trapped({ label = 'Dialog', returnFocusTo }: { label?: string; returnFocusTo?: () => HTMLElement | null }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, true, returnFocusTo);
  return (
    <div ref={ref} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
      <button type="button">{`${label} first`}</button>
      <button type="button" disabled>
        {`${label} disabled`}
      </button>
      <button type="button">{`${label} last`}</button>
      <span aria-hidden="true">
        <button type="button">{`${label} hidden`}</button>
      </span>
    </div>
  );
}

function Page({ second = false }: { second?: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(false)}>
        Behind
      </button>
      {open && <Trapped />}
      {second && <Trapped label="Over" />}
    </>
  );
}

const button = (name: string) => screen.getByRole('button', { name, hidden: true });
const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: shift });

describe('focus trap', () => {
  it('takes the focus, wraps Tab and Shift+Tab past disabled and hidden controls, and gives the focus back', () => {
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    const dialog = render(<Trapped />);
    expect(screen.getByRole('dialog')).toHaveFocus();

    button('Dialog last').focus();
    tab();
    expect(button('Dialog first')).toHaveFocus();
    tab(true);
    expect(button('Dialog last')).toHaveFocus();
    // Shift+Tab as it arrives under X wraps as well.
    button('Dialog first').focus();
    fireEvent.keyDown(document.activeElement ?? document.body, X_SHIFT_TAB);
    expect(button('Dialog last')).toHaveFocus();

    dialog.unmount();
    expect(opener).toHaveFocus();
    opener.remove();
  });

  it('gives the focus to the named control, else to the opener', () => {
    const opener = document.body.appendChild(document.createElement('button'));
    const named = document.body.appendChild(document.createElement('button'));
    // The opener went disabled while its work ran, which dropped the focus to the body.
    const fromBody = render(<Trapped returnFocusTo={() => named} />);
    fromBody.unmount();
    expect(named).toHaveFocus();

    // The view names the control that took the place of the opener, which is still there.
    opener.focus();
    render(<Trapped returnFocusTo={() => named} />).unmount();
    expect(named).toHaveFocus();

    // Naming nothing, the opener gets the focus back.
    opener.focus();
    render(<Trapped returnFocusTo={() => null} />).unmount();
    expect(opener).toHaveFocus();
    opener.remove();
    named.remove();
  });

  it('gives the focus to a control disabled for now once it is enabled, unless the focus moved on meanwhile', async () => {
    const named = document.body.appendChild(document.createElement('button'));
    const elsewhere = document.body.appendChild(document.createElement('button'));
    named.disabled = true;
    render(<Trapped returnFocusTo={() => named} />).unmount();
    expect(document.body).toHaveFocus();
    await act(async () => {
      named.disabled = false;
    });
    expect(named).toHaveFocus();

    named.blur();
    named.disabled = true;
    render(<Trapped returnFocusTo={() => named} />).unmount();
    act(() => elsewhere.focus());
    await act(async () => {
      named.disabled = false;
    });
    expect(elsewhere).toHaveFocus();
    named.remove();
    elsewhere.remove();
  });

  it('brings back focus that lands behind the dialog, from a click or a Tab that left it', () => {
    render(<Page />);
    act(() => button('Behind').focus());
    expect(button('Dialog first')).toHaveFocus();
    // A Tab pressed while focus sits outside (the body) starts at the dialog's first control.
    act(() => (document.activeElement as HTMLElement).blur());
    tab();
    expect(button('Dialog first')).toHaveFocus();
  });

  it('leaves a dialog opened over it in charge of the focus', () => {
    render(<Page second />);
    act(() => button('Over first').focus());
    expect(button('Over first')).toHaveFocus();
    button('Over last').focus();
    tab();
    expect(button('Over first')).toHaveFocus();
  });

  it('keeps Tab inside an antd modal rendered through it', () => {
    render(
      <NoMotion>
        <button type="button">Page control</button>
        <Modal open title="Question" footer={<button type="button">Answer</button>} modalRender={trapFocus} closable={false}>
          <button type="button">Body control</button>
        </Modal>
      </NoMotion>,
    );
    button('Answer').focus();
    tab();
    expect(button('Body control')).toHaveFocus();
    tab(true);
    expect(button('Answer')).toHaveFocus();
    act(() => button('Page control').focus());
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
  });
});
