import type { HTMLAttributes, ReactNode } from 'react';

export interface SettingToggleRowProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange'> {
  id: string;
  label: ReactNode;
  description?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  master?: boolean;
}

export function SettingToggleRow({ id, label, description, checked, onChange, disabled = false, master = false, className, ...rest }: SettingToggleRowProps) {
  return (
    <div {...rest} className={['mq-toggle-row', master ? 'mq-toggle-row--master' : '', className ?? ''].filter(Boolean).join(' ')} data-master={master || undefined}>
      <div className="mq-toggle-row__text">
        <label htmlFor={id} className="mq-toggle-row__label">
          {label}
        </label>
        {description !== undefined && <p className="mq-toggle-row__description">{description}</p>}
      </div>
      <input id={id} type="checkbox" className="mq-toggle" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
    </div>
  );
}
