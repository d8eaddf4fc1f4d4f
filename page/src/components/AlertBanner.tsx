import { CircleAlert, CircleCheck, Info, TriangleAlert, X } from 'lucide-react';
import type { HTMLAttributes, ReactNode } from 'react';

export type AlertVariant = 'info' | 'warning' | 'error' | 'success';

const ICONS = { info: Info, warning: TriangleAlert, error: CircleAlert, success: CircleCheck } as const;

export interface AlertBannerProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  variant?: AlertVariant;
  title?: ReactNode;
  onClose?: () => void;
}

/** An alert unless the caller gives another role: a standing description is a "note". */
export function AlertBanner({ variant = 'info', title, children, onClose, className, role = 'alert', ...rest }: AlertBannerProps) {
  const Icon = ICONS[variant] ?? Info;
  return (
    <div {...rest} role={role} className={['mq-alert', `mq-alert--${variant}`, className ?? ''].filter(Boolean).join(' ')}>
      <Icon className="mq-alert__icon" size={16} aria-hidden="true" />
      <div className="mq-alert__text">
        {title !== undefined && title !== null && (
          <>
            <strong>{title}</strong>{' '}
          </>
        )}
        {children}
      </div>
      {onClose && (
        <button type="button" className="mq-alert__close" aria-label="Close alert" title="Dismiss" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
