import { Modal, Progress } from 'antd';
import { CircleArrowUp, Download, ExternalLink, RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { getErrorMessage } from '../../api/client';
import { relaunchApp } from '../../api/commands';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { dialogProps } from './dialogProps';
import { installUpdate, type AvailableUpdate } from './updates';
import './update.css';

// The kinds the program reports: how this copy came onto the machine.
const PACKAGE_LABELS: Record<string, string> = {
  deb: 'Debian Package (.deb) — Manual download required',
  appimage: 'Linux AppImage — In-app update supported',
  local: 'Started from its own folder — Manual download required',
};

export function packageTypeLabel(packageType: string): string {
  return PACKAGE_LABELS[packageType] ?? 'Manual download required';
}

/** Why this copy cannot replace itself, in the words of how it was installed. */
export function manualUpdateReason(packageType: string): { title: string; text: string } {
  if (packageType === 'deb') {
    return {
      title: 'Installed by the Package Manager',
      text: 'This copy was installed from a Debian package, so it is not replaced from here: the package manager keeps track of its files. Download Update fetches the new package.',
    };
  }
  return {
    title: 'Not Installed by a Package',
    text: 'This copy was started from its own folder, so it does not replace itself. Download Update fetches the new version.',
  };
}

export interface UpdateAvailableDialogProps {
  update: AvailableUpdate | null | undefined;
  isOpen: boolean;
  onClose: () => void;
}

export function UpdateAvailableDialog({ update, isOpen, onClose }: UpdateAvailableDialogProps) {
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState(0);
  const [installed, setInstalled] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (!update) return null;
  const inApp = update.supportsInAppUpdate;

  const install = async () => {
    setInstalling(true);
    setError(null);
    setPercent(0);
    try {
      const result = await installUpdate(update, setPercent);
      if (result.success && result.readyToRestart) setInstalled(true);
      else if (result.success) onClose();
      else setError(result.error || 'Failed to install update');
    } catch (failure) {
      setError(getErrorMessage(failure));
    } finally {
      setInstalling(false);
    }
  };

  const relaunch = () => {
    relaunchApp().catch((failure: unknown) => console.error('Failed to relaunch application:', failure));
  };

  const footer = installed ? (
    <Button variant="primary" leftIcon={<RefreshCw size={14} aria-hidden="true" />} onClick={relaunch}>
      Relaunch Now
    </Button>
  ) : (
    <div className="mq-update-dialog__footer">
      <Button onClick={onClose} disabled={installing}>
        Later
      </Button>
      <Button
        variant="primary"
        isLoading={installing}
        leftIcon={inApp ? <Download size={14} aria-hidden="true" /> : <ExternalLink size={14} aria-hidden="true" />}
        onClick={() => void install()}
      >
        {inApp ? 'Update Now' : 'Download Update'}
      </Button>
    </div>
  );

  return (
    <Modal
      open={isOpen}
      width={520}
      title={
        <span className="mq-update-dialog__title">
          <CircleArrowUp size={18} aria-hidden="true" />
          Update Available
        </span>
      }
      // While installing, nothing closes the dialog: the package is being written.
      {...dialogProps(installing)}
      onCancel={() => {
        if (!installing) onClose();
      }}
      footer={footer}
    >
      <div className="mq-update-dialog">
        <p>
          A new version of <strong>Marrowquill</strong> is available to download and install.
        </p>
        <dl className="mq-update-dialog__grid">
          <dt>Current Version:</dt>
          <dd>v{update.currentVersion}</dd>
          <dt>New Version:</dt>
          <dd className="mq-update-dialog__new">v{update.version}</dd>
          <dt>Package Type:</dt>
          <dd>{packageTypeLabel(update.packageType)}</dd>
        </dl>
        {update.body ? (
          <section aria-label="Release Notes">
            <h4 className="mq-update-dialog__notes-heading">Release Notes</h4>
            <div className="mq-update-notes" tabIndex={0}>
              {update.body}
            </div>
          </section>
        ) : null}
        {!inApp && (
          <AlertBanner variant="info" title={manualUpdateReason(update.packageType).title}>
            {manualUpdateReason(update.packageType).text}
          </AlertBanner>
        )}
        {installing && (
          <div className="mq-update-dialog__progress">
            <span>{percent < 100 ? 'Downloading update package...' : 'Verifying cryptographic signature & installing...'}</span>
            <Progress percent={percent} status="active" aria-label="Update progress" />
          </div>
        )}
        {installed && (
          <AlertBanner variant="success" title="Update Installed Successfully">
            Marrowquill has been updated. Please relaunch the application to start using the new version.
          </AlertBanner>
        )}
        {error !== null && (
          <AlertBanner variant="error" title="Update Failed">
            {error}
          </AlertBanner>
        )}
      </div>
    </Modal>
  );
}
