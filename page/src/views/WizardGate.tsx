/** The first-run wizard as the root mounts it. */
export { CURRENT_ONBOARDING_VERSION } from './onboarding/wizardModel';
export { OnboardingWizard as WizardGate, type WizardProps } from './onboarding/OnboardingWizard';
