import { useState } from 'react';
import { getErrorMessage } from '../api/client';
import { setOnboardingVersion } from '../api/commands';
import type { Project } from '../api/types';
import { AlertBanner } from '../components/AlertBanner';
import { Button } from '../components/Button';
import type { NavLayout } from '../lib/storage';

export const CURRENT_ONBOARDING_VERSION = 1;

export interface WizardProps {
  onComplete: (project?: Project, connectionId?: string) => void;
  onDismiss: () => void;
  onNavLayoutChange: (layout: NavLayout) => void;
}

/** Stands in for the first-run wizard: finishing or skipping stores the onboarding version. */
export function WizardGate({ onComplete, onDismiss }: WizardProps) {
  const [error, setError] = useState<string | null>(null);
  const store = async (then: () => void) => {
    try {
      await setOnboardingVersion(CURRENT_ONBOARDING_VERSION);
      then();
    } catch (failure) {
      setError(getErrorMessage(failure));
    }
  };
  return (
    <div className="mq-overlay" role="dialog" aria-modal="true" aria-label="Welcome to Marrowquill">
      <div className="mq-overlay__panel">
        <h2 className="mq-view-title">Welcome to Marrowquill</h2>
        <p className="mq-muted">First-run setup</p>
        {error !== null && <AlertBanner variant="error">{error}</AlertBanner>}
        <div className="mq-overlay__actions">
          <Button onClick={() => void store(onDismiss)}>Skip for now</Button>
          <Button variant="primary" onClick={() => void store(() => onComplete())}>
            Finish
          </Button>
        </div>
      </div>
    </div>
  );
}
