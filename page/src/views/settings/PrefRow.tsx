import type { ReactNode } from 'react';

export interface PrefRowProps {
  label: ReactNode;
  description?: ReactNode;
  /** Names the control at the right for assistive technology (aria-labelledby). */
  labelId?: string;
  children?: ReactNode;
}

/** One labelled row of a settings card: the label and its description, the control at the right. */
export function PrefRow({ label, description, labelId, children }: PrefRowProps) {
  return (
    <div className="mqs-row">
      <div className="mqs-row__text">
        <span className="mqs-row__label" id={labelId}>
          {label}
        </span>
        {description !== undefined && <span className="mqs-row__description">{description}</span>}
      </div>
      {children}
    </div>
  );
}
