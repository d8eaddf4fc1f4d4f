import { ConfirmDialog } from '../common/ConfirmDialog';

export function SignOutDialog({ open, isBusy, onCancel, onConfirm }: { open: boolean; isBusy: boolean; onCancel: () => void; onConfirm: () => void }) {
  return (
    <ConfirmDialog
      open={open}
      title="Sign Out of Storage Provider?"
      confirmLabel="Confirm Sign Out"
      busyLabel="Signing out..."
      confirmVariant="danger"
      isBusy={isBusy}
      onCancel={onCancel}
      onConfirm={onConfirm}
    >
      <p>
        This will remove all provider credentials from the desktop keyring (Secret Service). Your local context files and remote storage destinations will remain untouched.
      </p>
    </ConfirmDialog>
  );
}

export interface SwitchDialogProps {
  /** Title of the provider signed in now and of the one the user chose. */
  current: string | null;
  target: string | null;
  isBusy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

/**
 * One store is connected at a time, so connecting another means signing out of the current
 * one first. The dialog says so and, confirmed, does exactly that: nothing is switched or
 * copied, and the data in the current store stays where it is.
 */
export function SwitchProviderDialog({ current, target, isBusy, onCancel, onConfirm }: SwitchDialogProps) {
  const currentName = current ?? 'the current provider';
  return (
    <ConfirmDialog
      open={target !== null}
      title="Switch Storage Provider"
      confirmLabel={`Sign Out of ${current ?? 'current provider'}`}
      busyLabel="Signing out..."
      isBusy={isBusy}
      onCancel={onCancel}
      onConfirm={onConfirm}
    >
      <div className="mq-storage-dialog">
        <p>
          Sign out of <strong>{currentName}</strong> to connect <strong>{target}</strong>. Marrowquill synchronizes with one storage provider at a time.
        </p>
        <p className="mq-storage-notice">
          <strong>Non-Destructive:</strong> Signing out only removes the credentials of {currentName} from this device. Your local context files and the context already
          stored there remain untouched.
        </p>
      </div>
    </ConfirmDialog>
  );
}
