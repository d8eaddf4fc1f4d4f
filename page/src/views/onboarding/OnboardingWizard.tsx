import { Check } from 'lucide-react';
import { Fragment, useEffect, useRef } from 'react';
import { Button } from '../../components/Button';
import { AlertBanner } from '../../components/AlertBanner';
import { EnvironmentStep } from './EnvironmentStep';
import { LaunchStep } from './LaunchStep';
import { ProjectStep } from './ProjectStep';
import { StorageStep } from './StorageStep';
import { useFocusTrap } from '../../components/FocusTrap';
import { useWizard, type Wizard, type WizardHost } from './useWizard';
import { STEP_LABELS } from './wizardModel';
import '../common/fields.css';
import './wizard.css';

export type WizardProps = WizardHost;

function Stepper({ step }: { step: number }) {
  return (
    <ol className="mq-wiz-stepper" aria-label="Setup steps">
      {STEP_LABELS.map((label, index) => {
        const number = index + 1;
        const state = number === step ? 'active' : number < step ? 'done' : 'todo';
        return (
          <Fragment key={label}>
            {index > 0 && <li className={`mq-wiz-stepper__connector mq-wiz-stepper__connector--${number <= step ? 'done' : 'todo'}`} aria-hidden="true" />}
            <li className={`mq-wiz-stepper__step mq-wiz-stepper__step--${state}`} aria-current={state === 'active' ? 'step' : undefined}>
              <span className="mq-wiz-stepper__bubble">{state === 'done' ? <Check size={12} aria-hidden="true" /> : number}</span>
              <span className="mq-wiz-stepper__label">{label}</span>
            </li>
          </Fragment>
        );
      })}
    </ol>
  );
}

function Footer({ wizard }: { wizard: Wizard }) {
  const busy = wizard.isSubmitting;
  switch (wizard.step) {
    case 1:
      return (
        <>
          <Button onClick={() => void wizard.skip()} disabled={busy}>
            Skip Setup
          </Button>
          <span className="mq-wiz-footer__spacer" />
          <Button variant="primary" onClick={wizard.next}>
            Continue to Storage Setup →
          </Button>
        </>
      );
    case 2:
      return (
        <>
          <Button onClick={wizard.back}>← Back</Button>
          <span className="mq-wiz-footer__spacer" />
          <Button variant="ghost" onClick={wizard.chooseLocalOnly}>
            Local-Only Mode (Configure Later)
          </Button>
          <Button variant="primary" onClick={wizard.next}>
            Continue to Project Setup →
          </Button>
        </>
      );
    case 3:
      return (
        <>
          <Button onClick={wizard.back} disabled={busy}>
            ← Back
          </Button>
          <span className="mq-wiz-footer__spacer" />
          <Button variant="primary" type="submit" form="mq-wiz-project-form" disabled={busy}>
            Review &amp; Launch →
          </Button>
        </>
      );
    default:
      return (
        <>
          <Button onClick={wizard.back} disabled={busy}>
            ← Back to Edit
          </Button>
          <span className="mq-wiz-footer__spacer" />
          <Button onClick={() => void wizard.finish(false)} disabled={busy}>
            Go to Dashboard
          </Button>
          <Button variant="primary" onClick={() => void wizard.finish(true)} isLoading={busy} loadingText="Launching...">
            {wizard.projectPath.trim() ? 'Launch Context Explorer →' : 'Launch Dashboard & Workspaces →'}
          </Button>
        </>
      );
  }
}

const FIELD = 'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [role="radio"], [role="combobox"], button:not([disabled])';

/** The first field of the step's body (its first control when it has no field), else the dialog itself. */
function focusFirstField(body: HTMLElement | null, dialog: HTMLElement | null): void {
  const field = body?.querySelector<HTMLElement>(FIELD);
  (field ?? dialog)?.focus();
}

/** The first-run set-up over the whole window: appearance, storage, first project, launch. */
export function OnboardingWizard(props: WizardProps) {
  const wizard = useWizard(props);
  const dialogRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  useFocusTrap(dialogRef);

  const errorRef = useRef<HTMLDivElement>(null);

  // A new step starts at its top with the focus on its first field: a focused footer button
  // would otherwise stand for the next step's button in its place (a second Enter skipping on).
  const shownStep = useRef(wizard.step);
  useEffect(() => {
    bodyRef.current?.scrollTo?.({ top: 0 });
    if (shownStep.current === wizard.step) return;
    shownStep.current = wizard.step;
    focusFirstField(bodyRef.current, dialogRef.current);
  }, [wizard.step]);

  // The sign-in's controls go away when it completes: the focus stays in the dialog.
  const connectionId = wizard.connection?.id ?? null;
  useEffect(() => {
    const dialog = dialogRef.current;
    if (connectionId !== null && dialog && !dialog.contains(document.activeElement)) focusFirstField(bodyRef.current, dialog);
  }, [connectionId]);

  // A failure of the finish is shown at the top of the storage step, in view and focused.
  useEffect(() => {
    if (wizard.errorMessage === null) return;
    const banner = errorRef.current;
    banner?.scrollIntoView?.({ block: 'nearest' });
    banner?.focus();
  }, [wizard.errorMessage, wizard.step]);

  return (
    <div className="mq-wiz-overlay">
      <div ref={dialogRef} className="mq-wiz-dialog" role="dialog" aria-modal="true" aria-label="Welcome to Marrowquill" tabIndex={-1}>
        <header className="mq-wiz-header">
          <div className="mq-wiz-brand">
            <img src="/marrowquill-logo.png" alt="" className="mq-wiz-brand__logo" />
            <span className="mq-wiz-brand__name">Marrowquill</span>
            <span className="mq-wiz-brand__maker">by Pellumbra</span>
          </div>
          <Stepper step={wizard.step} />
          <Button size="sm" variant="ghost" aria-label="Skip onboarding" onClick={() => void wizard.skip()} disabled={wizard.isSubmitting}>
            Skip
          </Button>
        </header>
        <div ref={bodyRef} className="mq-wiz-body">
          {wizard.errorMessage !== null && (wizard.step === 1 || wizard.step === 2) && (
            <div ref={errorRef} tabIndex={-1} className="mq-wiz-error">
              <AlertBanner variant="error">
                {wizard.errorMessage}
                {wizard.existingRepository !== null && (
                  <>
                    {' '}
                    <Button size="sm" onClick={wizard.useExistingRepository} disabled={wizard.isSubmitting}>
                      Use the existing repository
                    </Button>
                  </>
                )}
              </AlertBanner>
            </div>
          )}
          {wizard.step === 1 && <EnvironmentStep wizard={wizard} />}
          {wizard.step === 2 && <StorageStep wizard={wizard} />}
          {wizard.step === 3 && <ProjectStep wizard={wizard} />}
          {wizard.step === 4 && <LaunchStep wizard={wizard} />}
        </div>
        <footer className="mq-wiz-footer" key={wizard.step}>
          <Footer wizard={wizard} />
        </footer>
      </div>
      {wizard.folderQuestionDialog}
    </div>
  );
}
