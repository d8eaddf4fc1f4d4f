import { Check } from 'lucide-react';
import type { ConnectionHealth, ProviderCapabilities, StorageConnection } from '../../api/types';
import { providerPill, type StorageProviderOption } from './providers';

export interface ProviderCardsProps {
  options: StorageProviderOption[];
  selectedType: string;
  connection: StorageConnection | null;
  health: ConnectionHealth | null;
  onChoose: (type: string) => void;
}

export function ProviderCards({ options, selectedType, connection, health, onChoose }: ProviderCardsProps) {
  return (
    <div className="mq-storage-cards" role="group" aria-label="Storage providers">
      {options.map((option) => {
        const Icon = option.icon;
        const isActive = !!connection && connection.isActive && connection.providerType === option.type;
        const pill = providerPill(option.type, selectedType, connection, health);
        return (
          <button
            key={option.type}
            type="button"
            className={['mq-storage-card', option.type === selectedType ? 'mq-storage-card--selected' : '', isActive ? 'mq-storage-card--active' : ''].filter(Boolean).join(' ')}
            aria-pressed={option.type === selectedType}
            aria-label={`${option.title}: ${pill}`}
            onClick={() => onChoose(option.type)}
          >
            <span className="mq-storage-card__top">
              <Icon size={20} aria-hidden="true" />
              <span className="mq-storage-pill">{option.badge}</span>
            </span>
            <span className="mq-storage-card__title">{option.title}</span>
            <span className={['mq-storage-status', pill.startsWith('⚠️') ? 'mq-storage-status--warning' : isActive ? 'mq-storage-status--active' : ''].filter(Boolean).join(' ')}>
              {pill}
            </span>
          </button>
        );
      })}
    </div>
  );
}

interface CapabilityRow {
  label: string;
  yes: string;
  /** What the store does instead, in its own terms. */
  no: (type: string) => string;
  field: keyof ProviderCapabilities;
  /** Ticked only where the app itself makes use of it. */
  usedByApp: boolean;
}

const CAPABILITY_ROWS: CapabilityRow[] = [
  { label: 'Atomic Batch Commits', yes: 'Single atomic commit across multiple files', no: () => 'Individual resource updates', field: 'supportsBatchAtomicCommit', usedByApp: true },
  {
    label: 'Concurrency Tokens',
    yes: 'Ref SHA / ETag prevents stale concurrent writes',
    // GitHub guards a push at the branch instead: one based on an older commit is refused.
    no: (type) => (type === 'github' ? 'No per-file token: a push based on an older commit than the branch holds is refused' : 'Filesystem atomic replacement'),
    field: 'supportsConcurrencyToken',
    usedByApp: true,
  },
  // The app watches no store: every one, a local folder too, is pulled on schedule and on demand.
  { label: 'Direct Container Watch', yes: 'Mounted filesystem container watched by OS', no: (type) => (type === 'icloud_drive' ? 'Scheduled & manual pull from the folder' : 'Scheduled & manual cloud pull'), field: 'supportsDirectFileWatch', usedByApp: false },
];

export function CapabilitiesPanel({ type, title, capabilities }: { type: string; title: string; capabilities: ProviderCapabilities }) {
  return (
    <section className="mq-storage-capabilities" aria-label={`${title} Capabilities`}>
      <header className="mq-storage-capabilities__header">
        <h3>{title} Capabilities</h3>
        <span className="mq-storage-pill">Dynamically Advertised</span>
      </header>
      <ul>
        {CAPABILITY_ROWS.map((row) => {
          const supported = row.usedByApp && capabilities[row.field] === true;
          return (
            <li key={row.field} className={supported ? 'mq-storage-capability--yes' : 'mq-storage-capability--no'} data-supported={supported}>
              <span className="mq-storage-capability__mark" aria-label={supported ? 'Supported' : 'Not supported'}>
                {supported ? <Check size={14} aria-hidden="true" /> : '○'}
              </span>
              <span>
                <strong>{row.label}</strong>
                <span className="mq-muted">{supported ? row.yes : row.no(type)}</span>
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
