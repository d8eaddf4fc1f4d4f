import { Modal } from 'antd';
import { CircleCheck } from 'lucide-react';
import { useEffect, useState } from 'react';
import { getUserSettings, relaunchApp } from '../../api/commands';
import { Button } from '../../components/Button';
import { useOpenedOnce } from '../../components/useOpenedOnce';
import { dialogProps } from './dialogProps';
import { UpdateAvailableDialog } from './UpdateAvailableDialog';
import { checkForUpdate, installUpdate, type AvailableUpdate } from './updates';

/** The one background check runs this long after the root first mounts. */
export const BACKGROUND_CHECK_DELAY_MS = 3_000;

export interface BackgroundUpdateState {
  update: AvailableUpdate | null;
  isDialogOpen: boolean;
  isReady: boolean;
  closeDialog: () => void;
  closeReady: () => void;
}

/**
 * One quiet update check shortly after start. With automatic updates on and an installation
 * that can replace itself, the update is installed at once and only the restart is offered;
 * otherwise the update dialog offers it.
 */
export function useBackgroundUpdateCheck(): BackgroundUpdateState {
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const [isDialogOpen, setDialogOpen] = useState(false);
  const [isReady, setReady] = useState(false);

  useEffect(() => {
    let active = true;
    const run = async () => {
      try {
        const [settings, result] = await Promise.all([getUserSettings().catch(() => null), checkForUpdate(false)]);
        if (!active || !result.hasUpdate) return;
        if (settings?.automaticUpdatesEnabled && result.update.supportsInAppUpdate) {
          const installed = await installUpdate(result.update);
          if (!active) return;
          if (installed.success && installed.readyToRestart) {
            setReady(true);
            return;
          }
        }
        setUpdate(result.update);
        setDialogOpen(true);
      } catch (error) {
        console.warn('Silent background update check failed:', error);
      }
    };
    const timer = setTimeout(() => void run(), BACKGROUND_CHECK_DELAY_MS);
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, []);

  return { update, isDialogOpen, isReady, closeDialog: () => setDialogOpen(false), closeReady: () => setReady(false) };
}

export function BackgroundUpdateDialogs({ update, isDialogOpen, isReady, closeDialog, closeReady }: BackgroundUpdateState) {
  const readyOpened = useOpenedOnce(isReady);
  const restart = () => {
    relaunchApp().catch((error: unknown) => console.error('Failed to relaunch application:', error));
  };
  return (
    <>
      <UpdateAvailableDialog key={update?.version ?? 'none'} update={update} isOpen={isDialogOpen && update !== null} onClose={closeDialog} />
      {readyOpened && (
        <Modal
          open={isReady}
          width={440}
          {...dialogProps()}
          title={
            <span className="mq-update-dialog__title">
              <CircleCheck size={18} aria-hidden="true" />
              Update ready
            </span>
          }
          onCancel={closeReady}
          footer={
            <div className="mq-update-dialog__footer">
              <Button onClick={closeReady}>Later</Button>
              <Button variant="primary" onClick={restart}>
                Restart Now
              </Button>
            </div>
          }
        >
          <p>A new version of Marrowquill has been installed. Restart to start using it.</p>
        </Modal>
      )}
    </>
  );
}
