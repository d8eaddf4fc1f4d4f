import { FolderOpen } from 'lucide-react';
import type { HTMLAttributes, ReactNode } from 'react';

export interface EmptyStateProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
}

export function EmptyState({ icon, title, description, children, className, ...rest }: EmptyStateProps) {
  return (
    <div {...rest} className={['mq-empty', className ?? ''].filter(Boolean).join(' ')}>
      <div className="mq-empty__icon">{icon ?? <FolderOpen size={40} className="mq-muted" aria-hidden="true" />}</div>
      {title !== undefined && <h3 className="mq-empty__title">{title}</h3>}
      {typeof description === 'string' ? <p className="mq-empty__description">{description}</p> : description}
      {children !== undefined && <div className="mq-empty__actions">{children}</div>}
    </div>
  );
}
