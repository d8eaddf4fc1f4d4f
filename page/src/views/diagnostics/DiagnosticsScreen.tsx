import { Spin } from 'antd';
import { Activity, CircleCheck, Cloud, Cpu, Database, Download, FileText, GitBranch, HardDriveDownload, LifeBuoy, RefreshCw, Settings2, ShieldCheck, Wrench } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { getErrorMessage, subscribePageDownloadSaved } from '../../api/client';
import {
  checkDatabaseIntegrity,
  createDatabaseBackup,
  exportDiagnosticsJson,
  getDiagnosticsBundle,
  getProviderConfigStatuses,
  listProjects,
  rebuildProjectFromCloudManifest,
  revealInFileManager,
} from '../../api/commands';
import type { DiagnosticsBundle, Project, ProviderConfigStatus } from '../../api/types';
import { AlertBanner, type AlertVariant } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { SettingsCard } from '../../components/SettingsCard';
import { countOf } from '../../lib/plural';
import { useOptionalAuth } from '../../state/AuthProvider';
import { activeLocalFolder, configRow, diagnosticsView, exportFileName, rebuildReport, withConnectionHealth, type DiagnosticsInputs, type RebuildReport } from './diagnosticsModel';
import { RebuildDialog } from './RebuildDialog';
import '../settings/prefs.css';
import './diagnostics.css';

export type DiagnosticsScreenProps = DiagnosticsInputs;

interface Notice {
  kind: Extract<AlertVariant, 'success' | 'error' | 'info'>;
  text: string;
  /** A file the notice is about, offered in the file manager. */
  savedPath?: string;
}

/** The notice once the program says where the export was saved. */
export function savedExportNotice(path: string): string {
  return `Diagnostics saved to ${path}. It lists the data folder and your project folders; tokens and file contents are left out.`;
}

function splitPath(path: string): { folder: string; name: string } {
  const slash = path.lastIndexOf('/');
  return slash > 0 ? { folder: path.slice(0, slash), name: path.slice(slash + 1) } : { folder: '/', name: path.slice(1) };
}

/** What the notice says once the export is handed over: where it goes and what it holds. */
export function exportNotice(fileName: string): string {
  return `Diagnostics saved to your Downloads folder as ${fileName}. It lists the data folder and your project folders; tokens and file contents are left out.`;
}

/** The backend's own JSON text, handed to the web view as a file download. */
function downloadJson(text: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The download has taken its copy once the click has been handled.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}

/** True for the answer `true` or a database record that reports integrity. */
function integrityPassed(answer: unknown): boolean {
  if (answer === true) return true;
  return answer !== null && typeof answer === 'object' && (answer as { integrityOk?: unknown }).integrityOk === true;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </>
  );
}

export function DiagnosticsScreen(inputs: DiagnosticsScreenProps) {
  const auth = useOptionalAuth();
  const [bundle, setBundle] = useState<DiagnosticsBundle | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [statuses, setStatuses] = useState<ProviderConfigStatus[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState({ integrity: false, backup: false, export: false });
  const [notice, setNotice] = useState<Notice | null>(null);
  // The program names the file once it is saved whole; the notice then gives its path.
  useEffect(
    () =>
      subscribePageDownloadSaved((payload) => {
        const path = (payload as { path?: unknown } | null)?.path;
        if (typeof path !== 'string' || !path.includes('marrowquill-diagnostics-') || !mounted.current) return;
        setNotice({ kind: 'success', text: savedExportNotice(path), savedPath: path });
      }),
    [],
  );
  const [rebuildProjectId, setRebuildProjectId] = useState('');
  const [rebuilding, setRebuilding] = useState(false);
  const [report, setReport] = useState<RebuildReport | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [nextBundle, nextProjects, nextStatuses] = await Promise.all([
        getDiagnosticsBundle(),
        listProjects(),
        getProviderConfigStatuses().catch(() => [] as ProviderConfigStatus[]),
      ]);
      if (!mounted.current) return;
      setBundle(nextBundle);
      setProjects(Array.isArray(nextProjects) ? nextProjects : []);
      setStatuses(Array.isArray(nextStatuses) ? nextStatuses : []);
      if (Array.isArray(nextProjects) && nextProjects.length > 0) setRebuildProjectId((current) => current || nextProjects[0].id);
    } catch (error) {
      console.error('Failed to load diagnostics bundle:', error);
      if (mounted.current) setNotice({ kind: 'error', text: 'Failed to load system diagnostics.' });
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const runTool = async (flag: keyof typeof busy, work: () => Promise<void>) => {
    setBusy((current) => ({ ...current, [flag]: true }));
    try {
      await work();
    } finally {
      if (mounted.current) setBusy((current) => ({ ...current, [flag]: false }));
    }
  };

  const verify = () =>
    runTool('integrity', async () => {
      try {
        const answer = await checkDatabaseIntegrity();
        setNotice(
          integrityPassed(answer)
            ? { kind: 'success', text: 'Database integrity check passed! No corruption detected (PRAGMA integrity_check = ok).' }
            : { kind: 'error', text: 'Database integrity check failed! Potential corruption detected.' },
        );
        await load();
      } catch (error) {
        console.error('Integrity check failed:', error);
        setNotice({ kind: 'error', text: 'Database integrity check encountered an error.' });
      }
    });

  const backup = () =>
    runTool('backup', async () => {
      try {
        const path = await createDatabaseBackup();
        setNotice({ kind: 'success', text: `Database snapshot backup created successfully: ${path}` });
        await load();
      } catch (error) {
        console.error('Failed to create database backup:', error);
        setNotice({ kind: 'error', text: 'Failed to create database backup snapshot.' });
      }
    });

  const exportBundle = () =>
    runTool('export', async () => {
      try {
        const text = await exportDiagnosticsJson();
        const fileName = exportFileName();
        downloadJson(typeof text === 'string' ? text : JSON.stringify(text), fileName);
        setNotice({ kind: 'success', text: exportNotice(fileName) });
      } catch (error) {
        console.error('Failed to export diagnostics JSON:', error);
        setNotice({ kind: 'error', text: 'Failed to export diagnostics bundle.' });
      }
    });

  const startRebuild = async () => {
    if (!rebuildProjectId) return;
    setRebuilding(true);
    setReport(null);
    try {
      const answer = await rebuildProjectFromCloudManifest(rebuildProjectId);
      const summary = rebuildReport(answer);
      if (!mounted.current) return;
      setReport(summary);
      setNotice({ kind: 'success', text: `Index successfully reconstructed from cloud manifest! Recovered ${summary.recovered} files.` });
      void load();
    } catch (error) {
      console.error('Rebuild from cloud manifest failed:', error);
      if (mounted.current) setNotice({ kind: 'error', text: `Rebuild failed: ${getErrorMessage(error)}` });
    } finally {
      if (mounted.current) {
        setRebuilding(false);
        setDialogOpen(false);
      }
    }
  };

  if (loading && !bundle) {
    return (
      <div className="mqs-diag__loading" data-view-screen="diagnostics" role="status">
        <Spin /> Loading System Diagnostics...
      </div>
    );
  }

  const view = diagnosticsView(bundle, inputs, projects);
  const providers = auth ? withConnectionHealth(view.providers, bundle, auth.health) : view.providers;
  const reachable = providers.filter((provider) => provider.online).length;

  return (
    <div className="mqs-stack mqs-diag" data-view-screen="diagnostics">
      <header className="mqs-diag__header">
        <div>
          <h1 className="mq-view-title">System Health &amp; Diagnostics</h1>
          <p className="mq-muted mqs-diag__lead">Zero-telemetry local inspection of the app's state, database integrity, storage health, and recovery tools.</p>
        </div>
        <div className="mqs-diag__header-actions">
          <Button leftIcon={<RefreshCw size={14} aria-hidden="true" />} disabled={loading} onClick={() => void load()}>
            {loading ? 'Refreshing...' : 'Refresh'}
          </Button>
          <Button variant="primary" leftIcon={<Download size={14} aria-hidden="true" />} disabled={busy.export} onClick={() => void exportBundle()}>
            {busy.export ? 'Exporting...' : 'Export Diagnostics JSON'}
          </Button>
        </div>
      </header>

      {notice && (
        <AlertBanner variant={notice.kind} onClose={() => setNotice(null)}>
          {notice.text}
          {notice.savedPath && (
            <>
              {' '}
              <Button
                variant="secondary"
                onClick={() => {
                  const { folder, name } = splitPath(notice.savedPath!);
                  void revealInFileManager(folder, name).catch((error: unknown) => setNotice({ kind: 'error', text: `Could not open the folder: ${getErrorMessage(error)}` }));
                }}
              >
                Show in folder
              </Button>
            </>
          )}
        </AlertBanner>
      )}

      {/* A description, not news: no alert for assistive technology to announce. */}
      <AlertBanner variant="info" role="note" title="AI Context Synchronization Engine">
        Universal, secure developer context synchronization across AI coding agents, machines, and storage providers. Zero proprietary backend required.
      </AlertBanner>

      <div className="mqs-diag__grid">
        <SettingsCard icon={<Cpu size={18} aria-hidden="true" />} title="Core Runtime" headerAction={<span className="mqs-badge mqs-badge--success">Online</span>}>
          <dl className="mqs-details">
            <Row label="Architecture:">Native C++ core (GTK + WebKit)</Row>
            <Row label="Marrowquill Version:">v{view.runtime.appVersion}</Row>
            <Row label="OS & Architecture:">{view.runtime.os}</Row>
            <Row label="Running for:">{view.runtime.uptime}</Row>
            <Row label="Device Identity:">{view.runtime.deviceId}</Row>
            <Row label="Data Directory:">{view.runtime.dataDir}</Row>
          </dl>
        </SettingsCard>

        <SettingsCard
          icon={<Database size={18} aria-hidden="true" />}
          title="SQLite Index"
          headerAction={<span className={`mqs-badge mqs-badge--${view.database.badge.tone}`}>{view.database.badge.text}</span>}
        >
          <dl className="mqs-details">
            <Row label="Connection:">{view.database.connection}</Row>
            <Row label="Projects Registered:">{view.database.projects}</Row>
            <Row label="Database Size:">{view.database.size}</Row>
            <Row label="Last Backup:">{view.database.lastBackup}</Row>
            <Row label="Tracked Files / Queue:">{view.database.trackedAndQueue}</Row>
          </dl>
          <div className="mqs-diag__tools">
            <Button size="sm" leftIcon={<ShieldCheck size={14} aria-hidden="true" />} disabled={busy.integrity} onClick={() => void verify()}>
              {busy.integrity ? 'Checking...' : 'Verify Integrity'}
            </Button>
            <Button size="sm" leftIcon={<HardDriveDownload size={14} aria-hidden="true" />} disabled={busy.backup} onClick={() => void backup()}>
              {busy.backup ? 'Backing up...' : 'Backup Snapshot'}
            </Button>
          </div>
        </SettingsCard>

        <SettingsCard icon={<GitBranch size={18} aria-hidden="true" />} title="Project Identity" headerAction={<span className="mqs-badge mqs-badge--info">Git Normalized</span>}>
          <dl className="mqs-details">
            <Row label="Remote Normalizer:">Active (SSH/HTTPS)</Row>
            <Row label="Credentials:">Auto-Stripped</Row>
            <Row label="Active Watchers:">{view.activeWatchers} active</Row>
            <Row label="Normalization Standard:">RFC-3986 / Git Remote</Row>
          </dl>
        </SettingsCard>

        <SettingsCard icon={<Cloud size={18} aria-hidden="true" />} title="Cloud Providers" headerAction={<span className="mqs-badge mqs-badge--info">{reachable} connected</span>}>
          {providers.length === 0 ? (
            <p className="mq-muted mqs-diag__none">No remote storage providers currently connected.</p>
          ) : (
            providers.map((provider, index) => (
              <div key={`${provider.type}-${index}`} className="mqs-diag__provider">
                <div className="mqs-diag__provider-head">
                  <strong>{provider.type}</strong>
                  {provider.checking ? (
                    <span className="mqs-badge mqs-badge--secondary">Checking...</span>
                  ) : (
                    <span className={`mqs-badge mqs-badge--${provider.online ? 'success' : 'danger'}`}>{provider.online ? 'Online' : 'Offline'}</span>
                  )}
                </div>
                <div className="mq-muted">
                  Status: {provider.status} | Failures: {provider.failures}
                </div>
                {provider.destination && <div className="mq-muted mqs-diag__provider-destination">Destination: {provider.destination}</div>}
                {provider.error && <div className="mq-text-danger mqs-diag__provider-error">Error: {provider.error}</div>}
              </div>
            ))
          )}
        </SettingsCard>

        <SettingsCard icon={<Settings2 size={18} aria-hidden="true" />} title="Build Configuration" headerAction={<span className="mqs-badge mqs-badge--secondary">OAuth / Native</span>}>
          {statuses.length === 0 ? (
            <p className="mq-muted mqs-diag__none">Checking build configuration...</p>
          ) : (
            statuses.map((status, index) => {
              const row = configRow(status, activeLocalFolder(bundle));
              return (
                <div key={`${row.name}-${index}`} className="mqs-diag__config">
                  <div className="mqs-diag__config-text">
                    <strong>{row.name}</strong>
                    <span className="mq-muted">{row.details}</span>
                  </div>
                  <span className={`mqs-badge mqs-badge--${row.tone}`}>{row.label}</span>
                </div>
              );
            })
          )}
        </SettingsCard>
      </div>

      <SettingsCard
        icon={<Activity size={18} aria-hidden="true" />}
        title="Pending Changes Queue"
        description="File modifications and additions awaiting debounce or cloud synchronization."
        headerAction={<span className="mqs-badge mqs-badge--warning">{view.pending.length} queued</span>}
      >
        {view.pending.length === 0 ? (
          <p className="mqs-diag__empty-queue">
            <CircleCheck size={16} aria-hidden="true" /> Pending changes queue is empty. All local modifications are committed to index or synced.
          </p>
        ) : (
          <div className="mqs-diag__table-wrap">
            <table className="mqs-table">
              <thead>
                <tr>
                  <th>Project</th>
                  <th>Relative Path</th>
                  <th>Change Type</th>
                  <th>Detected At</th>
                  <th>Retries</th>
                </tr>
              </thead>
              <tbody>
                {view.pending.map((row) => (
                  <tr key={row.id}>
                    <td>
                      <span className="mqs-badge">{row.project}</span>
                    </td>
                    <td>
                      <code className="mqs-code">{row.relativePath}</code>
                    </td>
                    <td>
                      <span className="mqs-badge mqs-badge--info">{row.changeType}</span>
                    </td>
                    <td>{row.detectedAt}</td>
                    <td>{row.retryCount}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </SettingsCard>

      <SettingsCard
        icon={<LifeBuoy size={18} aria-hidden="true" />}
        title="Disaster Recovery: Rebuild Index from Cloud Manifest"
        description="If your local SQLite index is lost or corrupted, safely reconstruct tracked state from your remote cloud manifest without issuing deletions."
      >
        <Button variant="danger-outline" size="sm" leftIcon={<Wrench size={14} aria-hidden="true" />} onClick={() => setDialogOpen(true)}>
          Rebuild Index...
        </Button>
        {report && (
          <section className="mqs-diag__report" aria-label="Last Rebuild Report">
            <h4 className="mqs-diag__report-title">Last Rebuild Report</h4>
            <dl className="mqs-details">
              <Row label="Recovered Files:">{report.recovered}</Row>
              <Row label="Matched On Disk:">{report.matched}</Row>
              <Row label="Missing Locally:">{report.missing}</Row>
              {report.skipped !== undefined && <Row label="Skipped/Corrupted:">{report.skipped}</Row>}
              {report.pendingCleared !== undefined && <Row label="Pending Changes Cleared:">{report.pendingCleared}</Row>}
            </dl>
            {report.warnings.length > 0 && (
              <div className="mqs-diag__warnings">
                <strong>Warnings:</strong>
                <ul>
                  {report.warnings.map((warning, index) => (
                    <li key={index}>{warning}</li>
                  ))}
                </ul>
              </div>
            )}
          </section>
        )}
      </SettingsCard>

      <SettingsCard
        icon={<FileText size={18} aria-hidden="true" />}
        title="Recent Log Lines (Sanitized)"
        description="Circular in-memory log buffer. Tokens, secrets, and personal home paths are redacted."
        headerAction={<span className="mqs-badge">{countOf(view.logs.length, 'entry', 'entries')}</span>}
      >
        {view.logs.length === 0 ? (
          <p className="mq-muted mqs-diag__none">No recent log lines in buffer.</p>
        ) : (
          <pre className="mqs-diag__logs" tabIndex={0}>
            {view.logs.join('\n')}
          </pre>
        )}
      </SettingsCard>

      <SettingsCard icon={<LifeBuoy size={18} aria-hidden="true" />} title="Diagnostics & Troubleshooting Guide">
        <div className="mqs-diag__guide">
          <p>
            <strong>Sync Conflicts:</strong> When changes occur both locally and in cloud storage simultaneously, Marrowquill halts automatic merge to protect your
            files. Open the project in the <em>Context Explorer</em> to resolve.
          </p>
          <p>
            <strong>File Watcher Issues:</strong> If files are not being detected automatically, check that you can read the project folder and that the
            watcher above reports no errors, then trigger a manual sync or restart Marrowquill.
          </p>
          <p>
            <strong>What an export holds:</strong> the app's version, this device's id, the data folder and project folder paths, the storage
            account name, counts and recent activity, and the recent log lines (home folder shown as ~, tokens and passwords removed). No context
            file contents and no access tokens are included.
          </p>
        </div>
      </SettingsCard>

      <RebuildDialog
        open={dialogOpen}
        projects={projects}
        projectId={rebuildProjectId}
        onProjectChange={setRebuildProjectId}
        rebuilding={rebuilding}
        onStart={() => void startRebuild()}
        onClose={() => setDialogOpen(false)}
      />
    </div>
  );
}
