import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';

export type ButtonVariant =
  | 'primary'
  | 'secondary'
  | 'danger'
  | 'delete'
  | 'danger-outline'
  | 'outline'
  | 'secondary-outline'
  | 'ghost'
  | 'link'
  | string;
export type ButtonSize = 'xs' | 'sm' | 'md' | 'lg';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  isLoading?: boolean;
  loadingText?: ReactNode;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
  icon?: ReactNode;
  iconOnly?: boolean;
  fullWidth?: boolean;
  type?: 'button' | 'submit' | 'reset';
}

const VARIANT_CLASS: Record<string, string> = {
  primary: 'mq-btn--primary',
  danger: 'mq-btn--danger',
  delete: 'mq-btn--danger',
  'danger-outline': 'mq-btn--danger-outline',
  outline: 'mq-btn--outline',
  'secondary-outline': 'mq-btn--outline',
  ghost: 'mq-btn--ghost',
  link: 'mq-btn--link',
};

export function variantClass(variant: string): string {
  return VARIANT_CLASS[variant] ?? 'mq-btn--secondary';
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    variant = 'secondary',
    size = 'md',
    isLoading = false,
    loadingText,
    leftIcon,
    rightIcon,
    icon,
    iconOnly = false,
    fullWidth = false,
    disabled,
    type = 'button',
    className,
    children,
    ...rest
  },
  ref,
) {
  const hasChildren = children !== undefined && children !== null && children !== false && children !== '';
  const isIconOnly = iconOnly || (icon !== undefined && !hasChildren);
  const left = leftIcon ?? (icon !== undefined && rightIcon === undefined && !iconOnly ? icon : undefined);
  // An icon-only button without its own left icon shows `icon` in place of the children.
  const iconInPlace = isIconOnly && leftIcon === undefined;
  const classes = [
    'mq-btn',
    variantClass(variant),
    `mq-btn--${size}`,
    isIconOnly ? 'mq-btn--icon-only' : '',
    fullWidth ? 'mq-btn--full' : '',
    className ?? '',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <button {...rest} ref={ref} type={type} className={classes} disabled={disabled || isLoading} aria-busy={isLoading || undefined}>
      {isLoading ? (
        <>
          <span className="mq-spinner" aria-hidden="true" />
          {loadingText ?? children}
        </>
      ) : (
        <>
          {iconInPlace ? (
            <span className="mq-btn__icon">{icon}</span>
          ) : (
            <>
              {left !== undefined && <span className="mq-btn__icon">{left}</span>}
              {children}
            </>
          )}
          {rightIcon !== undefined && <span className="mq-btn__icon">{rightIcon}</span>}
        </>
      )}
    </button>
  );
});
