/**
 * Types the storage screen's state hook and its panels both use; they live here so neither
 * module has to import the other for them.
 */

/** How GitHub sign-in runs: the device code flow or a pasted personal access token. */
export type GitHubMode = 'device' | 'pat';
