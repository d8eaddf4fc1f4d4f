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

const CAPABILITY_ROWS: Array<{ label: string; yes: string; no: string; field: keyof ProviderCapabilities }> = [
  { label: 'Atomic Batch Commits', yes: 'Single atomic commit across multiple files', no: 'Individual resource updates', field: 'supportsBatchAtomicCommit' },
  { label: 'Concurrency Tokens', yes: 'Ref SHA / ETag prevents stale concurrent writes', no: 'Filesystem atomic replacement', field: 'supportsConcurrencyToken' },
  { label: 'Direct Container Watch', yes: 'Mounted filesystem container watched by OS', no: 'Scheduled & manual cloud pull', field: 'supportsDirectFileWatch' },
];

export function CapabilitiesPanel({ title, capabilities }: { title: string; capabilities: ProviderCapabilities }) {
  return (
    <section className="mq-storage-capabilities" aria-label={`${title} Capabilities`}>
      <header className="mq-storage-capabilities__header">
        <h3>{title} Capabilities</h3>
        <span className="mq-storage-pill">Dynamically Advertised</span>
      </header>
      <ul>
        {CAPABILITY_ROWS.map((row) => {
          const supported = capabilities[row.field] === true;
          return (
            <li key={row.field} className={supported ? 'mq-storage-capability--yes' : 'mq-storage-capability--no'} data-supported={supported}>
              <span className="mq-storage-capability__mark" aria-label={supported ? 'Supported' : 'Not supported'}>
                {supported ? <Check size={14} aria-hidden="true" /> : '○'}
              </span>
              <span>
                <strong>{row.label}</strong>
                <span className="mq-muted">{supported ? row.yes : row.no}</span>
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
