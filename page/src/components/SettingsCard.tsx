import type { HTMLAttributes, ReactNode } from 'react';

export interface SettingsCardProps extends Omit<HTMLAttributes<HTMLElement>, 'title'> {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  headerAction?: ReactNode;
}

export function SettingsCard({ icon, title, description, headerAction, children, className, ...rest }: SettingsCardProps) {
  const hasHeader = icon !== undefined || title !== undefined || description !== undefined;
  return (
    <section {...rest} className={['mq-card', className ?? ''].filter(Boolean).join(' ')}>
      {hasHeader && (
        <header className="mq-card__header">
          {icon !== undefined && <span className="mq-card__icon">{icon}</span>}
          <div className="mq-card__heading">
            {title !== undefined && <h3 className="mq-card__title">{title}</h3>}
            {description !== undefined && <p className="mq-card__description">{description}</p>}
          </div>
          {headerAction !== undefined && <div className="mq-card__action">{headerAction}</div>}
        </header>
      )}
      <div className="mq-card__body">{children}</div>
    </section>
  );
}
