/** The first-run wizard as the root mounts it (its code is a chunk of its own, see PlaceholderViews). */
export { CURRENT_ONBOARDING_VERSION } from './onboarding/wizardModel';
export type { WizardProps } from './onboarding/OnboardingWizard';
export { WizardGate } from './PlaceholderViews';
