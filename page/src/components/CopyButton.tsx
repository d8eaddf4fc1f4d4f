import { Check, Copy } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Button, type ButtonProps, type ButtonSize } from './Button';

export interface CopyButtonProps extends Omit<ButtonProps, 'value' | 'onCopy' | 'onClick'> {
  value: string;
  label?: string;
  copiedLabel?: string;
  showIcon?: boolean;
  timeout?: number;
  onCopy?: (value: string) => void;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  title?: string;
}

async function writeClipboard(value: string): Promise<void> {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    await navigator.clipboard.writeText(value);
    return;
  }
  // Without the clipboard interface (older web views) a hidden text area is copied instead.
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error('The copy command was refused');
  } finally {
    document.body.removeChild(area);
  }
}

const iconSize = (size: ButtonSize): number => (size === 'xs' ? 12 : size === 'lg' ? 16 : 14);

export function CopyButton({
  value,
  label = 'Copy',
  copiedLabel = 'Copied!',
  variant = 'secondary',
  size = 'sm',
  iconOnly = false,
  showIcon = true,
  timeout = 2000,
  onCopy,
  onClick,
  title,
  'aria-label': ariaLabel,
  ...rest
}: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  const handleClick = async (event: MouseEvent<HTMLButtonElement>) => {
    onClick?.(event);
    try {
      await writeClipboard(value);
    } catch (error) {
      console.error('Failed to copy text:', error);
      return;
    }
    setCopied(true);
    onCopy?.(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), timeout);
  };

  const Icon = copied ? Check : Copy;
  const shownTitle = title ?? (copied ? 'Copied to clipboard' : `Copy ${label || 'code'}`);
  const icon = showIcon ? <Icon size={iconSize(size)} aria-hidden="true" /> : undefined;
  return (
    <Button
      {...rest}
      variant={copied ? 'secondary' : variant}
      size={size}
      title={shownTitle}
      aria-label={ariaLabel ?? (iconOnly ? shownTitle : undefined)}
      leftIcon={iconOnly ? undefined : icon}
      icon={iconOnly ? icon : undefined}
      iconOnly={iconOnly}
      onClick={handleClick}
    >
      {iconOnly ? undefined : copied ? copiedLabel : label}
    </Button>
  );
}
