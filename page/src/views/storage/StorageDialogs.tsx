import { ConfirmDialog } from '../common/ConfirmDialog';

export interface SignOutDialogProps {
  open: boolean;
  /** A local folder has no credentials: signing out only disconnects it. */
  localFolder?: boolean;
  isBusy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
  /** Where the focus goes when the dialog goes (else back to Sign Out). */
  returnFocusTo?: () => HTMLElement | null;
}

export function SignOutDialog({ open, localFolder = false, isBusy, onCancel, onConfirm, returnFocusTo }: SignOutDialogProps) {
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
      returnFocusTo={returnFocusTo}
    >
      <p>
        {localFolder
          ? 'This disconnects the local folder from Marrowquill. The folder, the files in it and your local context files remain untouched.'
          : 'This will remove all provider credentials from the desktop keyring (Secret Service). Your local context files and remote storage destinations will remain untouched.'}
      </p>
    </ConfirmDialog>
  );
}

export interface SwitchDialogProps {
  /** Title of the provider signed in now and of the one the user chose. */
  current: string | null;
  target: string | null;
  /** The current store is a local folder, which holds no credentials. */
  localFolder?: boolean;
  isBusy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

/**
 * One store is connected at a time, so connecting another means signing out of the current
 * one first. The dialog says so and, confirmed, does exactly that: nothing is switched or
 * copied, and the data in the current store stays where it is.
 */
export function SwitchProviderDialog({ current, target, localFolder = false, isBusy, onCancel, onConfirm }: SwitchDialogProps) {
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
          <strong>Non-Destructive:</strong>{' '}
          {localFolder
            ? 'Signing out only disconnects the local folder. Your local context files and the context already stored in the folder remain untouched.'
            : `Signing out only removes the credentials of ${currentName} from this device. Your local context files and the context already stored there remain untouched.`}
        </p>
      </div>
    </ConfirmDialog>
  );
}
