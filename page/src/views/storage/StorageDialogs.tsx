import { Modal } from 'antd';
import { Button } from '../../components/Button';
import { FocusTrap } from '../onboarding/useFocusTrap';

export function SignOutDialog({ open, isBusy, onCancel, onConfirm }: { open: boolean; isBusy: boolean; onCancel: () => void; onConfirm: () => void }) {
  return (
    <Modal
      open={open}
      title="Sign Out of Storage Provider?"
      onCancel={onCancel}
      centered
      destroyOnHidden
      modalRender={(node) => <FocusTrap>{node}</FocusTrap>}
      footer={
        <div className="mq-storage-dialog__footer">
          <Button onClick={onCancel} disabled={isBusy}>
            Cancel
          </Button>
          <Button variant="danger" onClick={onConfirm} isLoading={isBusy} loadingText="Signing out...">
            Confirm Sign Out
          </Button>
        </div>
      }
    >
      <p>
        This will remove all provider credentials from your native OS secure storage. Your local context files and remote storage destinations will remain untouched.
      </p>
    </Modal>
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
  return (
    <Modal
      open={target !== null}
      title="Switch Storage Provider"
      onCancel={onCancel}
      centered
      destroyOnHidden
      modalRender={(node) => <FocusTrap>{node}</FocusTrap>}
      footer={
        <div className="mq-storage-dialog__footer">
          <Button onClick={onCancel} disabled={isBusy}>
            Cancel
          </Button>
          <Button variant="primary" onClick={onConfirm} isLoading={isBusy} loadingText="Signing out...">
            Sign Out of {current ?? 'current provider'}
          </Button>
        </div>
      }
    >
      <div className="mq-storage-dialog">
        <p>
          Sign out of <strong>{current ?? 'the current provider'}</strong> to connect <strong>{target}</strong>. Marrowquill synchronizes with one storage provider at a
          time.
        </p>
        <p className="mq-storage-notice">
          <strong>Non-Destructive:</strong> Signing out only removes the credentials of {current ?? 'the current provider'} from this device. Your local context files and
          the context already stored there remain untouched.
        </p>
      </div>
    </Modal>
  );
}
